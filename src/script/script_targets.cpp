/*
 * Keeps the installed choice layer and message window in two atomic pointers, null until set; it
 * does not own the objects behind them.
 */
#include "script/script_targets.h"

#include <atomic>

namespace tovrik {
namespace {
std::atomic<IChoiceTarget*> g_choice{nullptr};
std::atomic<IMessageTarget*> g_message{nullptr};
}  // namespace

void SetChoiceTarget(IChoiceTarget* target) { g_choice.store(target); }
IChoiceTarget* GetChoiceTarget() { return g_choice.load(); }
void SetMessageTarget(IMessageTarget* target) { g_message.store(target); }
IMessageTarget* GetMessageTarget() { return g_message.load(); }

}  // namespace tovrik
