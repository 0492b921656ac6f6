// The registered values' automaton, which finds every registered secret, as
// written and in the decoded view of a text (decoded.h), in one pass.
// Internal to pkg/redact.
#pragma once

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qox::redact::internal {

// Every registered value as written and in its decoded form, matched
// together by one Aho-Corasick automaton. The automaton is built anew after
// a registration, at the next Redact, and shared with the passes running
// then.
class Dictionary {
 public:
  // `cut` holds the decoded forms of the values that end in backslashes,
  // which the view reads with what follows them (DecodedForm drops them),
  // and those of values that end in "%" without it.
  explicit Dictionary(const std::set<std::string>& forms, const std::set<std::string>& cut = {}) {
    nodes_.emplace_back();
    for (const auto& f : forms) Add(f, cut.contains(f));
    Link();
  }
  bool Empty() const { return nodes_.size() == 1; }
  // The length of the longest form.
  size_t MaxLength() const { return maxLength_; }

  // The state after `c`; Longest() of the state is the length of the
  // longest form ending there (0 for none).
  int Step(int state, unsigned char c) const {
    while (true) {
      if (int next = Child(state, c); next >= 0) return next;
      if (state == 0) return 0;
      state = nodes_[state].fail;
    }
  }
  size_t Longest(int state) const { return nodes_[state].longest; }
  // The longest form ending there is a value's without its last
  // backslashes.
  bool Cut(int state) const { return nodes_[state].cut; }
  // The length of the state's own text: the longest suffix of what was
  // read that begins some form.
  size_t Depth(int state) const { return nodes_[state].depth; }

 private:
  struct Node {
    std::vector<std::pair<unsigned char, int>> edges;  // sorted by byte
    int fail = 0;
    bool cut = false;    // the longest form is a value's without its last backslashes
    size_t longest = 0;  // the longest form that ends here, itself or by its fail links
    size_t depth = 0;    // the length of its text
  };
  int Child(int state, unsigned char c) const {
    if (state == 0) return root_[c];
    const auto& e = nodes_[state].edges;
    auto it = std::lower_bound(e.begin(), e.end(), c, [](const auto& p, unsigned char b) { return p.first < b; });
    return it != e.end() && it->first == c ? it->second : -1;
  }
  void Add(std::string_view form, bool cut) {
    int s = 0;
    for (char ch : form) {
      const auto c = static_cast<unsigned char>(ch);
      int next = s == 0 ? root_[c] : Child(s, c);
      if (next < 0) {
        next = static_cast<int>(nodes_.size());
        const size_t depth = nodes_[s].depth + 1;
        nodes_.emplace_back();
        nodes_.back().depth = depth;
        if (s == 0) {
          root_[c] = next;
        } else {
          auto& e = nodes_[s].edges;
          e.insert(std::lower_bound(e.begin(), e.end(), c, [](const auto& p, unsigned char b) { return p.first < b; }),
                   {c, next});
        }
      }
      s = next;
    }
    nodes_[s].longest = form.size();
    nodes_[s].cut = nodes_[s].cut || cut;
    maxLength_ = std::max(maxLength_, form.size());
  }
  // Breadth first: each node's fail link is the longest proper suffix of
  // its text that is a prefix of some form.
  void Link() {
    std::vector<int> order;
    for (int c = 0; c < 256; ++c)
      if (root_[c] >= 0) order.push_back(root_[c]);
    for (size_t k = 0; k < order.size(); ++k) {
      const int s = order[k];
      if (const Node& fail = nodes_[nodes_[s].fail]; fail.longest > nodes_[s].longest) {
        nodes_[s].longest = fail.longest;
        nodes_[s].cut = fail.cut;
      }
      for (const auto& [c, child] : nodes_[s].edges) {
        nodes_[child].fail = Step(nodes_[s].fail, c);
        order.push_back(child);
      }
    }
  }

  std::vector<Node> nodes_;
  size_t maxLength_ = 0;
  std::array<int, 256> root_ = [] {
    std::array<int, 256> a;
    a.fill(-1);
    return a;
  }();
};

// The most readings of one text: the text's, and its outputs read again
// (RedactWith). They read, in all, at most this many times the text's
// length. Each reading after the first that changes the text hides more of
// it; texts of hostile pieces changed at most twice (a search over
// 600,000), and the next reading found nothing more to hide.
inline constexpr size_t kMaxPasses = 8;

// What a redaction read: the bytes, each read counted, and the bytes of the
// texts its readings read.
struct ReadCounts {
  size_t bytes = 0;
  size_t texts = 0;
};

// The text with what the grammar finds and the registered values replaced
// (redact.cpp); `reads` is set to what it read.
std::string RedactWith(std::string_view text, const Dictionary& dict, ReadCounts& reads);

}  // namespace qox::redact::internal
