/*
 * Encoder emits each node as its own document, writing "---" before every one after the first.
 * Decoder reads and parses the whole input on its first Next, then hands out the documents in
 * order.
 */
#include "pkg/yaml/yaml.h"

#include <iterator>

namespace qox::yaml {

Err Encoder::Write(const Node& n) {
  if (closed_) return NewError("yaml: encoder is closed");
  auto text = Emit({n}, {.Indent = indent_});
  if (!text) return text.error();
  if (!first_) *out_ << "---\n";
  first_ = false;
  *out_ << *text;
  if (!*out_) return NewError("yaml: write error");
  return nullptr;
}

Err Encoder::Close() {
  closed_ = true;
  out_->flush();
  if (!*out_) return NewError("yaml: write error");
  return nullptr;
}

Err Decoder::Next(const Node*& n) {
  if (!read_) {
    read_ = true;
    std::string data((std::istreambuf_iterator<char>(*in_)), std::istreambuf_iterator<char>());
    if (in_->bad()) return NewError("yaml: read error");
    stream_ = ParseStream(data);
  }
  if (next_ < stream_.Documents.size()) {
    n = &stream_.Documents[next_++];
    return nullptr;
  }
  // Documents read before a parse error are still handed out; the error comes only once they run
  // out.
  return stream_.Error ? stream_.Error : ErrEOF();
}

}  // namespace qox::yaml
