// Large values written into YAML text piece by piece.
//
//   types::YAMLPieces pieces;
//   if (auto ph = pieces.Placeholder(value)) tree = std::move(*ph);   // in value's place
//   else WriteYAMLValue(value, tree);
//   auto text = yaml::Emit(docs, {.Indent = 2, .Pieces = &pieces.Writer()});
//
// A record or map with entries, or a list with items, is written where its
// placeholder stands one entry or item at a time: each one's tree is made,
// written and dropped, and one that is itself such a record, map or list is
// written the same way. The
// text is the one emitting the value's whole tree gives, without the tree
// ever being held whole. A value carrying comments of its own is written as
// one tree. The values must live until the text is written.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/errs/errs.h"
#include "pkg/types/record.h"
#include "pkg/yaml/node.h"

namespace qox::types {

class YAMLPieces {
 public:
  YAMLPieces() {
    writer_ = [this](const yaml::Node& block, yaml::EntryWriter& w) -> std::optional<Err> {
      const size_t size = block.Kind == yaml::NodeKind::Mapping ? 2 : 1;
      if (block.Content.size() != size) return std::nullopt;
      const yaml::Node* token = block.Content[0].Target().get();
      if (!token) return std::nullopt;
      for (auto it = pieces_.rbegin(); it != pieces_.rend(); ++it) {
        if (it->token.get() != token) continue;
        // A copy: writing adds pieces, which may move the ones held.
        std::function<Err(yaml::EntryWriter&)> write = it->write;
        return write(w);
      }
      return std::nullopt;
    };
  }
  YAMLPieces(const YAMLPieces&) = delete;
  YAMLPieces& operator=(const YAMLPieces&) = delete;

  // A node standing for v in a tree, when v is a record or map with entries
  // or a list with items (through its optional and position wrappers); else
  // nullopt.
  template <class T>
  std::optional<yaml::Node> Placeholder(const T& v) {
    if constexpr (requires { v.Val; v.HeadComment; }) {  // SrcInfo
      if (v.HeadComment || v.LineComment || v.FootComment) return std::nullopt;
      return Placeholder(v.Val);
    } else if constexpr (requires { static_cast<bool>(v); *v; }) {  // Box, Optional, std::optional
      if (!v) return std::nullopt;
      return Placeholder(*v);
    } else if constexpr (IsRecord<T>) {
      return RecordPlaceholder(detail::kFieldTable<T>, kEntries<T>, &v);
    } else if constexpr (requires { v.Entries; Codec<T>::YAMLOrder(v); }) {  // Map
      if (v.empty()) return std::nullopt;
      return Add([this, &v](yaml::EntryWriter& w) -> Err {
        for (const auto* e : Codec<T>::YAMLOrder(v))
          if (Err err = Entry(e->first, e->second, w)) return err;
        return nullptr;
      });
    } else if constexpr (requires { v.Items; v.size(); }) {  // List
      if (v.size() == 0) return std::nullopt;
      return Add(yaml::NodeKind::Sequence, [this, &v](yaml::EntryWriter& w) -> Err {
        for (const auto& item : v)
          if (Err err = Item(item, w)) return err;
        return nullptr;
      });
    } else {
      return std::nullopt;
    }
  }

  // The hook for yaml::EmitOptions::Pieces.
  const yaml::PieceWriter& Writer() const { return writer_; }

 private:
  struct Piece {
    std::shared_ptr<const yaml::Node> token;  // what the placeholder's key points at
    std::function<Err(yaml::EntryWriter&)> write;
  };

  // A one-entry mapping whose key points at a token of its own, or a
  // one-item sequence whose item does: the emitter writes it as a block, and
  // no node read from text points at the token.
  yaml::Node Add(std::function<Err(yaml::EntryWriter&)> write) { return Add(yaml::NodeKind::Mapping, std::move(write)); }
  yaml::Node Add(yaml::NodeKind kind, std::function<Err(yaml::EntryWriter&)> write) {
    auto token = std::make_shared<const yaml::Node>();
    yaml::Node first;
    first.SetTarget(token);
    pieces_.push_back({std::move(token), std::move(write)});
    if (kind == yaml::NodeKind::Sequence) return yaml::Node::Sequence({std::move(first)});
    return yaml::Node::Mapping({std::move(first), yaml::Node::Null()});
  }

  // A record's piece runs on its field table (record.h), with the entry
  // writer of each field's member type beside it.
  using EntryFn = Err (*)(YAMLPieces& p, std::string key, const void* member, yaml::EntryWriter& w);
  template <class M>
  static Err EntryOf(YAMLPieces& p, std::string key, const void* member, yaml::EntryWriter& w) {
    return p.Entry(std::move(key), *static_cast<const M*>(member), w);
  }
  template <class R, size_t... I>
  static constexpr auto MakeEntries(std::index_sequence<I...>) {
    return std::array<EntryFn, sizeof...(I)>{&EntryOf<typename detail::FieldAt<R, I>::Member>...};
  }
  template <class R>
  static constexpr auto kEntries = MakeEntries<R>(std::make_index_sequence<detail::kFieldTable<R>.size()>());

  std::optional<yaml::Node> RecordPlaceholder(detail::FieldTable fields, std::span<const EntryFn> entries,
                                              const void* v) {
    bool any = false;
    for (const detail::FieldEntry& f : fields) any = any || f.ops->present(f.Of(v));
    if (!any) return std::nullopt;
    return Add([this, fields, entries, v](yaml::EntryWriter& w) -> Err {
      for (size_t i = 0; i < fields.size(); ++i) {
        const void* member = fields[i].Of(v);
        if (!fields[i].ops->present(member)) continue;
        if (Err err = entries[i](*this, std::string(fields[i].key), member, w)) return err;
      }
      return nullptr;
    });
  }

  // One entry of a piece, the key made as the record and map writers make it.
  template <class M>
  Err Entry(std::string key, const M& member, yaml::EntryWriter& w) {
    const yaml::Node k = yaml::Node::Scalar(std::move(key));
    if (std::optional<yaml::Node> inner = Placeholder(member)) {
      Err err = w.Entry(k, *inner);
      pieces_.pop_back();  // written: its values are not asked for again
      return err;
    }
    yaml::Node val;
    if (Err err = WriteYAMLValue(member, val)) return err;
    return w.Entry(k, val);
  }

  // One item of a list's piece, made as the list writer makes it.
  template <class M>
  Err Item(const M& item, yaml::EntryWriter& w) {
    if (std::optional<yaml::Node> inner = Placeholder(item)) {
      Err err = w.Item(*inner);
      pieces_.pop_back();
      return err;
    }
    yaml::Node val;
    if (Err err = WriteYAMLValue(item, val)) return err;
    return w.Item(val);
  }

  std::vector<Piece> pieces_;
  yaml::PieceWriter writer_;
};

}  // namespace qox::types
