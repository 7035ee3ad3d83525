// Captures the message boxes shown during a test and answers them.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/message_box.h"

namespace tovrik::test {

class BoxCapture {
 public:
  // Boxes are answered with their default unless an answer is given.
  BoxCapture();
  explicit BoxCapture(MsgBoxResult answer);
  ~BoxCapture();
  BoxCapture(const BoxCapture&) = delete;
  BoxCapture& operator=(const BoxCapture&) = delete;

  std::vector<MessageBoxRequest> Boxes() const;
  size_t Count() const;
  // Texts as UTF-8, for easy comparison.
  std::vector<std::string> Texts() const;

 private:
  BoxCapture(bool useDefault, MsgBoxResult answer);

  mutable std::mutex m_;
  std::vector<MessageBoxRequest> boxes_;
  const bool useDefault_;
  const MsgBoxResult answer_;
};

}  // namespace tovrik::test
