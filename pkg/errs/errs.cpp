/*
 * Implements the Err handle and its one general-purpose error object, which holds a message,
 * causes and message pieces. It also implements path errors for system calls and queries that walk
 * an error's chain depth first through Causes.
 */
#include "pkg/errs/errs.h"

#include <cctype>
#include <cerrno>
#include <cstring>

namespace qox {

// Defaults for errors with no causes and no pieces, so a leaf type only needs Message.
std::vector<Err> ErrorBase::Causes() const { return {}; }
std::span<const MessagePiece> ErrorBase::Pieces() const { return {}; }

// An empty handle reads "<nil>" instead of an empty string.
std::string Err::Message() const { return p_ ? p_->Message() : "<nil>"; }

std::vector<Err> Err::Causes() const { return p_ ? p_->Causes() : std::vector<Err>{}; }

// Only the first cause is returned; any further causes are reachable only through Causes.
Err Err::Unwrap() const {
  auto causes = Causes();
  return causes.empty() ? Err{} : causes.front();
}

namespace {
class WrappedError final : public ErrorBase {
 public:
  WrappedError(std::string m, std::vector<Err> c, std::vector<MessagePiece> p = {})
      : msg_(std::move(m)), causes_(std::move(c)), pieces_(std::move(p)) {}
  std::string Message() const override { return msg_; }
  std::vector<Err> Causes() const override { return causes_; }
  std::span<const MessagePiece> Pieces() const override { return pieces_; }

 private:
  std::string msg_;
  std::vector<Err> causes_;
  std::vector<MessagePiece> pieces_;
};
}  // namespace

// A plain error is a wrapped error with no causes and no pieces.
Err NewError(std::string message) { return WrapError(std::move(message), {}); }

Err WrapError(std::string message, std::vector<Err> causes) {
  return Err(std::make_shared<WrappedError>(std::move(message), std::move(causes)));
}

Err WrapPieces(std::string message, std::vector<MessagePiece> pieces, std::vector<Err> causes) {
  return Err(std::make_shared<WrappedError>(std::move(message), std::move(causes), std::move(pieces)));
}

std::string ErrnoText(int errnum) {
  std::string t = std::strerror(errnum);
  // The first letter is lowered so the reason can follow "op path: ", for example "Permission
  // denied" becomes "permission denied".
  if (!t.empty()) t[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(t[0])));
  return t;
}

std::string PathError::Message() const { return op_ + " " + path_ + ": " + ErrnoText(errno_); }

Err PathErr(std::string op, std::string path, int errnum) {
  return Err(std::make_shared<PathError>(std::move(op), std::move(path), errnum));
}

bool IsPermission(const Err& err) {
  return detail::FindInChain(err, [](const ErrorBase* e) {
           auto* p = dynamic_cast<const PathError*>(e);
           return p && (p->Errno() == EACCES || p->Errno() == EPERM);
         }) != nullptr;
}

bool IsNotExist(const Err& err) {
  return detail::FindInChain(err, [](const ErrorBase* e) {
           auto* p = dynamic_cast<const PathError*>(e);
           return p && p->Errno() == ENOENT;
         }) != nullptr;
}

// An empty target matches only an empty err. Otherwise objects are compared by identity, so two
// errors with the same message never match.
bool Is(const Err& err, const Err& target) {
  if (!target) return !err;
  const ErrorBase* t = target.get();
  return detail::FindInChain(err, [t](const ErrorBase* e) { return e == t; }) != nullptr;
}

}  // namespace qox
