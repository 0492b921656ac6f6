// Error values shared by every package: a nullable handle to an immutable
// error object with a message, optional causes and identity.
#pragma once

#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qox {

class Err;
struct MessagePiece;

// The object behind an error handle. Implementations are immutable once built.
class ErrorBase {
 public:
  virtual ~ErrorBase() = default;
  virtual std::string Message() const = 0;
  // The errors this one wraps, in order (most have none or one).
  virtual std::vector<Err> Causes() const;
  // The message in pieces, when the program wrote some of it (Errorf of a
  // string literal, NewError of one); none when all of it came from
  // outside or was built at run time.
  virtual std::span<const MessagePiece> Pieces() const;
};

// A nullable, copyable handle to an error. An empty handle means success.
// Two handles are equal when they point at the same error object.
class [[nodiscard]] Err {
 public:
  Err() = default;
  Err(std::nullptr_t) {}
  explicit Err(std::shared_ptr<const ErrorBase> p) : p_(std::move(p)) {}

  explicit operator bool() const { return p_ != nullptr; }
  // The error's message; "<nil>" for an empty handle.
  std::string Message() const;
  const ErrorBase* get() const { return p_.get(); }
  std::vector<Err> Causes() const;
  // The first cause, or an empty handle.
  Err Unwrap() const;

  friend bool operator==(const Err& a, const Err& b) { return a.p_ == b.p_; }

 private:
  std::shared_ptr<const ErrorBase> p_;
};

template <class T>
using Result = std::expected<T, Err>;

// Shorthand for returning an error from a function that yields Result<T>.
inline std::unexpected<Err> Fail(Err e) { return std::unexpected<Err>(std::move(e)); }

// A piece of an error's message: text written in the program (`own`), or
// text put into it, which is the message of `err` when it holds one.
struct MessagePiece {
  std::string text;
  bool own = false;
  Err err;
};

// A plain error with a message and no cause.
Err NewError(std::string message);
// A message written in the program, a string literal: the error's one
// piece, its own (ErrorBase::Pieces). A character array that is not const
// may be filled at run time, and takes the overload above.
template <size_t N>
Err NewError(const char (&message)[N]);
template <size_t N>
Err NewError(char (&message)[N]) {
  return NewError(std::string(message));
}

// An error with a message that wraps the given causes (what Errorf builds).
Err WrapError(std::string message, std::vector<Err> causes);
// An error whose message, the pieces joined, is given as it was built,
// wrapping the given causes (what Errorf of a string literal builds).
Err WrapPieces(std::string message, std::vector<MessagePiece> pieces, std::vector<Err> causes);

// An operating-system failure on a path; its message reads "op path: reason"
// with the system's reason in lower case ("open /x: permission denied").
class PathError final : public ErrorBase {
 public:
  PathError(std::string op, std::string path, int errnum)
      : op_(std::move(op)), path_(std::move(path)), errno_(errnum) {}
  std::string Message() const override;
  const std::string& Op() const { return op_; }
  const std::string& Path() const { return path_; }
  int Errno() const { return errno_; }

 private:
  std::string op_, path_;
  int errno_;
};
Err PathErr(std::string op, std::string path, int errnum);
// The system's description of an errno value, in lower case.
std::string ErrnoText(int errnum);
// A PathError in err's chain says access was refused (EACCES or EPERM).
bool IsPermission(const Err& err);
// A PathError in err's chain says the file does not exist (ENOENT).
bool IsNotExist(const Err& err);

template <size_t N>
Err NewError(const char (&message)[N]) {
  return WrapPieces(message, {MessagePiece{.text = std::string(message), .own = true}}, {});
}

// Reports whether target occurs in err's chain, comparing handles by identity.
bool Is(const Err& err, const Err& target);

// Finds the first error of type T in err's chain (depth first, in cause order).
template <class T>
const T* As(const Err& err);

namespace detail {
template <class Visit>
const ErrorBase* FindInChain(const Err& err, Visit&& visit, int depth = 0) {
  if (!err || depth > 1000) return nullptr;
  if (visit(err.get())) return err.get();
  for (const Err& c : err.Causes()) {
    if (auto* hit = FindInChain(c, visit, depth + 1)) return hit;
  }
  return nullptr;
}
}  // namespace detail

template <class T>
const T* As(const Err& err) {
  return static_cast<const T*>(detail::FindInChain(
      err, [](const ErrorBase* e) { return dynamic_cast<const T*>(e) != nullptr; }));
}

}  // namespace qox
