/*
 * Gives the settings code access to the script variables through one adapter object over the
 * variable store. ConnectConfigToScripts has to run before ConfigLoad, which reports a start-up
 * failure while no store is set.
 */
#include "app/config_wiring.h"

#include "config/config_variables.h"
#include "res/path_settings.h"
#include "script/system_variables.h"
#include "script/variables.h"

namespace vm {
namespace {

// The settings' view of the variable store: plain stores, without the
// system-variable handler (ConfigLoad sets the sound and voice settings
// itself).
class ScriptVariableStore final : public ConfigVariableStore {
 public:
  std::optional<double> FindNumber(std::string_view name) override {
    VariableValue value;
    if (!FindVariable(name, &value)) return std::nullopt;
    // A string variable reads as 0.0 rather than as missing; nullopt means the name was not found.
    return value.IsString() ? 0.0 : value.number;
  }
  std::optional<std::string> FindText(std::string_view name) override {
    VariableValue value;
    if (!FindVariable(name, &value)) return std::nullopt;
    return std::string(value.text);
  }
  bool SetNumber(std::string_view name, double value) override {
    // Held until return, so the lookup and the write through the record pointer happen under one
    // lock.
    VariableStoreLock lock;
    VariableRecord* record = lock.FindOrCreate(name);
    if (!record) return false;
    record->SetNumber(value);
    return true;
  }
  bool SetText(std::string_view name, std::string_view text) override {
    VariableStoreLock lock;
    VariableRecord* record = lock.FindOrCreate(name);
    if (!record) return false;
    // The view need not end in a NUL; the copy's c_str() does.
    std::string copy(text);
    record->SetText(copy.c_str());
    return true;
  }
  bool StartGlobalTable(std::span<const uint8_t> block) override {
    return StartVariableStore(SaveFolder().c_str(), block.data(), block.size());
  }
  std::vector<uint8_t> SerialiseGlobalTable() override { return SerialiseTable(VariableTable::kGlobal); }
};

ScriptVariableStore g_store;

}  // namespace

void ConnectConfigToScripts() {
  // g_store has static storage, so the pointer outlives this call.
  SetConfigVariableStore(&g_store);
}

}  // namespace vm
