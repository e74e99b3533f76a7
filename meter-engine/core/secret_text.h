#pragma once
// A text that carries a secret (a password, a converted password) on its way
// to the meter or an adapter: Wire is what goes out, Logged the same text with
// the secret's bytes starred, the only form any log, memo or terminal sees.
// Built where the command is built, so nothing has to guess later which bytes
// were the secret.
#include <string>

struct TSecretText {
  std::string Wire;
  std::string Logged;

  // before + secret + after, with the secret starred in Logged whatever its length.
  static TSecretText Around(const std::string& before, const std::string& secret, const std::string& after) {
    return {before + secret + after, before + std::string(secret.size(), '*') + after};
  }
  // A text without a secret: both forms alike.
  static TSecretText Plain(const std::string& text) { return {text, text}; }
  // Appends text outside the secret (a frame's end, its block check); the
  // logs star a framed password command's block check themselves.
  TSecretText& operator+=(const std::string& more) {
    Wire += more;
    Logged += more;
    return *this;
  }
};
