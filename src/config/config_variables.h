// What the settings and the common save data need from the script variable
// store. The script subsystem implements it and registers it once at start;
// until then the settings cannot reach their variables.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vm {

class ConfigVariableStore {
 public:
  virtual ~ConfigVariableStore() = default;

  // The value of an existing variable (a variable never assigned reads as
  // the number 0 and the empty text); null when it does not exist.
  virtual std::optional<double> FindNumber(std::string_view name) = 0;
  virtual std::optional<std::string> FindText(std::string_view name) = 0;

  // Find-or-create, then store as a number or as a text. A plain store: the
  // system-variable handler does not run. False when the table is full or
  // the name is not a variable name.
  virtual bool SetNumber(std::string_view name, double value) = 0;
  virtual bool SetText(std::string_view name, std::string_view text) = 0;

  // Starts the global (#) table afresh at every (re)start: clears it,
  // restores `common_block` ("VMSG") when it is not empty, running the
  // system-variable handler for every restored name, then brings the
  // settings and their global variables together (text speed, keep-skip,
  // skip-absolute, play speed, #SYSTEM_save_path, auto wait, the two
  // voice-break switches), creating the missing ones. A block with a wrong
  // magic or constant is ignored. False only when the store cannot be
  // allocated.
  virtual bool StartGlobalTable(std::span<const uint8_t> common_block) = 0;
  // The serialised global table ("VMSG" block).
  virtual std::vector<uint8_t> SerialiseGlobalTable() = 0;
};

// Registration is safe from any thread; the store must outlive its use.
void SetConfigVariableStore(ConfigVariableStore* store);
ConfigVariableStore* GetConfigVariableStore();

}  // namespace vm
