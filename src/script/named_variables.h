// The scripts' named integer variables, kept in one table sorted by name.
// A story (local) variable exists only while it holds a value other than 0:
// reading an unknown name gives 0 and storing 0 removes it. Shared variables
// are declared by the settings file; they are never removed (storing 0 keeps
// them at 0) and survive the clearing of the story's variables. Saved shared
// variables go into the system data, local ones into each game save.
//
// Names are compared exactly, code unit by code unit as unsigned numbers, so
// "B" sorts before "a". Any text is a valid name (the compiler takes a value
// operand that is not a number or a system variable as a name, whole).
//
// The table has no lock: the script thread changes it with the machine's
// mutex held, the settings reader at start-up, and save and load jobs while
// the machine waits for them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tovrik {

class ByteWriter;

struct ScenarioVariable {
  int32_t value = 0;
  uint8_t shared = 0;  // declared by the settings file; never removed
  uint8_t saved = 0;   // shared and stored in the system data
  std::u16string name;
};

struct ScenarioVariableTable {
  // Sorted ascending by name; names are unique.
  std::vector<std::unique_ptr<ScenarioVariable>> entries;
  // Room in the array; grows by 256 when full.
  int capacity = 0;

  int Count() const { return int(entries.size()); }
};

extern ScenarioVariableTable g_ScenarioVariables;

// Start-up: an empty table with room for 256 variables.
void InitScenarioVariables();
// Shut-down: frees every variable and the array; count and capacity 0.
void FreeScenarioVariables();

// Index in the table, or -1.
int FindScenarioVariable(std::u16string_view name);
// A new variable with value 0 at its sorted place (the name must not exist
// yet). Its index, or -1 when memory runs out (nothing changed).
int InsertScenarioVariable(std::u16string_view name, bool shared, bool saved);
// Removes the variable; a shared one is set to 0 instead. Nothing when absent.
void DeleteScenarioVariable(std::u16string_view name);
// Declares (or re-declares) a shared variable and sets its value, also 0.
// False when it cannot be created.
bool DeclareSharedVariable(bool saved, std::u16string_view name, int32_t value);
// Removes every variable that is not shared, keeping the order.
void ClearLocalVariables();

// The value of a name, 0 when there is no such variable.
int32_t GetScenarioVariable(std::u16string_view name);
// The one store rule: a value other than 0 is set, creating the variable
// (not shared) when absent; 0 deletes it as DeleteScenarioVariable does.
void SetScenarioVariable(std::u16string_view name, int32_t value);

// Save streams: u32 n, then n entries of i32 value, u32 field length F =
// (name length with the lowest bit cleared) + 2, and F UTF-16 units holding
// the name, its terminator and, for an even length, one zero unit.
// The system-data stream holds the shared, saved variables; the game-save
// stream the variables that are not shared; both in table order.
size_t GetSharedVariablesSize();
size_t WriteSharedVariables(ByteWriter& out);  // bytes written
size_t GetLocalVariablesSize();
size_t WriteLocalVariables(ByteWriter& out);

// Apply a stream with the store rule. The whole block is checked first: a
// count or an entry that runs past the end, or a name without its
// terminator inside its field, refuses it (false) and changes nothing.
// RestoreLocalVariables clears the story's variables before applying.
bool RestoreSharedVariables(const uint8_t* data, size_t size);
bool RestoreLocalVariables(const uint8_t* data, size_t size);
// The checks of either stream alone; nothing changes.
bool CheckVariableStream(const uint8_t* data, size_t size);

}  // namespace tovrik
