// Content sniffing of an archive's first bytes: the WHATWG rules for
// identifying a resource of unknown type (HTML and XML signatures after
// leading blanks, PDF and PostScript, byte-order marks, images, audio and
// video, fonts, archives), then text when no binary byte occurs.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/plugins/download/download.h"

namespace qox::plugins::download {

namespace {

// Only the first 512 bytes are examined: longer input is cut to them first, so a signature or
// binary byte further on has no effect.
constexpr size_t kSniffLen = 512;

bool IsWS(unsigned char c) { return c == '\t' || c == '\n' || c == '\x0c' || c == '\r' || c == ' '; }

// Control bytes that mark data as binary; tab, line feed, form feed, carriage return and escape
// (0x1B) are left out, so text holding them stays text.
bool IsBinaryByte(unsigned char c) {
  return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

// A pattern with a mask: data & mask must equal pattern.
struct Masked {
  // An empty mask means every bit counts; otherwise the mask is read in step with the pattern and
  // needs at least its length.
  std::string_view pattern, mask, type;
  bool skipWS = false;
};

bool MatchMasked(const Masked& m, std::string_view data) {
  size_t i = 0;
  if (m.skipWS) {
    while (i < data.size() && IsWS(static_cast<unsigned char>(data[i]))) ++i;
  }
  if (data.size() - i < m.pattern.size()) return false;
  for (size_t k = 0; k < m.pattern.size(); ++k) {
    unsigned char d = static_cast<unsigned char>(data[i + k]);
    // Zero mask bytes let any data byte through; the RIFF and FORM entries ignore their four size
    // bytes this way.
    unsigned char mask = m.mask.empty() ? 0xFF : static_cast<unsigned char>(m.mask[k]);
    if ((d & mask) != static_cast<unsigned char>(m.pattern[k])) return false;
  }
  return true;
}

// An HTML tag: the upper-cased signature after blanks, then a space or ">".
bool MatchHTML(std::string_view sig, std::string_view data) {
  size_t i = 0;
  while (i < data.size() && IsWS(static_cast<unsigned char>(data[i]))) ++i;
  // One byte past the signature must exist for the space or ">" test: "<p" alone fails, while
  // "<p>" matches.
  if (data.size() - i < sig.size() + 1) return false;
  for (size_t k = 0; k < sig.size(); ++k) {
    char d = data[i + k];
    // Clearing bit 0x20 upper-cases an ASCII letter, so "<html" matches "<HTML"; only letters of
    // the signature get this, so "<", "!" and "-" compare exactly.
    if (sig[k] >= 'A' && sig[k] <= 'Z') d = static_cast<char>(d & 0xDF);
    if (d != sig[k]) return false;
  }
  char end = data[i + sig.size()];
  // This keeps short tags apart: "<BODY>" fails "<B", since "O" follows, and then matches "<BODY".
  return end == ' ' || end == '>';
}

bool MatchMP4(std::string_view d) {
  if (d.size() < 12) return false;
  size_t boxSize = (static_cast<unsigned char>(d[0]) << 24) | (static_cast<unsigned char>(d[1]) << 16) |
                   (static_cast<unsigned char>(d[2]) << 8) | static_cast<unsigned char>(d[3]);
  // The leading box's size, read big-endian from bytes 0 to 3, must fit in the data and be a
  // multiple of 4, and bytes 4 to 7 must be "ftyp".
  if (d.size() < boxSize || boxSize % 4 != 0 || d.substr(4, 4) != "ftyp") return false;
  // Brands are checked every 4 bytes from offset 8 to the end of the box, for example at offsets
  // 8, 16 and 20 for a 24-byte box; only their first three bytes are compared.
  for (size_t st = 8; st + 3 <= boxSize && st + 3 <= d.size(); st += 4) {
    if (st == 12) continue;  // the minor version
    if (d.substr(st, 3) == "mp4") return true;
  }
  return false;
}

}  // namespace

std::string DetectContentType(std::string_view data) {
  if (data.size() > kSniffLen) data = data.substr(0, kSniffLen);

  static const std::vector<std::string_view> kHTML = {"<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME",
                                                      "<H1",  "<DIV",  "<FONT", "<TABLE", "<A",  "<STYLE",
                                                      "<TITLE", "<B", "<BODY", "<BR", "<P", "<!--"};
  for (auto sig : kHTML) {
    if (MatchHTML(sig, data)) return "text/html; charset=utf-8";
  }
  using namespace std::string_view_literals;
  // The first matching entry wins. The sv suffix keeps embedded zero bytes in each literal's
  // length; "AIFF" and "AVI " are split off because a hex escape would swallow their leading "A".
  static const std::vector<Masked> kTable = {
      {"<?xml"sv, ""sv, "text/xml; charset=utf-8"sv, true},
      {"%PDF-"sv, ""sv, "application/pdf"sv},
      {"%!PS-Adobe-"sv, ""sv, "application/postscript"sv},
      {"\xFE\xFF\x00\x00"sv, "\xFF\xFF\x00\x00"sv, "text/plain; charset=utf-16be"sv},
      {"\xFF\xFE\x00\x00"sv, "\xFF\xFF\x00\x00"sv, "text/plain; charset=utf-16le"sv},
      {"\xEF\xBB\xBF\x00"sv, "\xFF\xFF\xFF\x00"sv, "text/plain; charset=utf-8"sv},
      {"\x00\x00\x01\x00"sv, ""sv, "image/x-icon"sv},
      {"\x00\x00\x02\x00"sv, ""sv, "image/x-icon"sv},
      {"BM"sv, ""sv, "image/bmp"sv},
      {"GIF87a"sv, ""sv, "image/gif"sv},
      {"GIF89a"sv, ""sv, "image/gif"sv},
      {"RIFF\x00\x00\x00\x00WEBPVP"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv, "image/webp"sv},
      {"\x89PNG\x0D\x0A\x1A\x0A"sv, ""sv, "image/png"sv},
      {"\xFF\xD8\xFF"sv, ""sv, "image/jpeg"sv},
      {"FORM\x00\x00\x00\x00" "AIFF"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "audio/aiff"sv},
      {"ID3"sv, ""sv, "audio/mpeg"sv},
      {"OggS\x00"sv, ""sv, "application/ogg"sv},
      {"MThd\x00\x00\x00\x06"sv, ""sv, "audio/midi"sv},
      {"RIFF\x00\x00\x00\x00" "AVI "sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "video/avi"sv},
      {"RIFF\x00\x00\x00\x00WAVE"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "audio/wave"sv},
      {"\x1A\x45\xDF\xA3"sv, ""sv, "video/webm"sv},
      {"\x00\x01\x00\x00"sv, ""sv, "font/ttf"sv},
      {"OTTO"sv, ""sv, "font/otf"sv},
      {"ttcf"sv, ""sv, "font/collection"sv},
      {"wOFF"sv, ""sv, "font/woff"sv},
      {"wOF2"sv, ""sv, "font/woff2"sv},
      {"\x1F\x8B\x08"sv, ""sv, "application/x-gzip"sv},
      {"PK\x03\x04"sv, ""sv, "application/zip"sv},
      {"Rar!\x1A\x07\x00"sv, ""sv, "application/x-rar-compressed"sv},
      {"Rar!\x1A\x07\x01\x00"sv, ""sv, "application/x-rar-compressed"sv},
      {"\x00\x61\x73\x6D"sv, ""sv, "application/wasm"sv},
  };
  for (const auto& m : kTable) {
    if (MatchMasked(m, data)) return std::string(m.type);
  }
  if (MatchMP4(data)) return "video/mp4";
  bool binary = std::any_of(data.begin(), data.end(), [](char c) { return IsBinaryByte(static_cast<unsigned char>(c)); });
  // When no signature matched, one binary byte among the examined bytes makes the result binary;
  // otherwise, empty input included, it is UTF-8 text.
  return binary ? "application/octet-stream" : "text/plain; charset=utf-8";
}

}  // namespace qox::plugins::download
