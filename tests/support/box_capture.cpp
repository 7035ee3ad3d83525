#include "support/box_capture.h"

#include "platform/text.h"

namespace tovrik::test {

BoxCapture::BoxCapture() : BoxCapture(true, MsgBoxResult::kOk) {}

BoxCapture::BoxCapture(MsgBoxResult answer) : BoxCapture(false, answer) {}

// The answer is fixed before the hook is installed: a box shown on another
// thread may reach the hook at once.
BoxCapture::BoxCapture(bool useDefault, MsgBoxResult answer) : useDefault_(useDefault), answer_(answer) {
  SetMessageBoxHook([this](const MessageBoxRequest& r) {
    std::lock_guard<std::mutex> l(m_);
    boxes_.push_back(r);
    return useDefault_ ? r.defaultAnswer : answer_;
  });
}

BoxCapture::~BoxCapture() { SetMessageBoxHook({}); }

std::vector<MessageBoxRequest> BoxCapture::Boxes() const {
  std::lock_guard<std::mutex> l(m_);
  return boxes_;
}

size_t BoxCapture::Count() const {
  std::lock_guard<std::mutex> l(m_);
  return boxes_.size();
}

std::vector<std::string> BoxCapture::Texts() const {
  std::lock_guard<std::mutex> l(m_);
  std::vector<std::string> out;
  for (const auto& b : boxes_) out.push_back(Utf16ToUtf8(b.text));
  return out;
}

}  // namespace tovrik::test
