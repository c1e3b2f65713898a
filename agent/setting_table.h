// The settings behind Config, as config.cpp and settings_file.cpp both read them: each
// setting's flag, variable, JSON type and how its value is stored into the record. Internal to
// agent/config.cpp and agent/settings_file.cpp; everything else takes config.h.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "agent/config.h"
#include "util/status.h"

namespace tll {

inline constexpr std::string_view kConfigFlag = "config";
inline constexpr std::string_view kSettingsFileName = "config.json";

// Stores a usable value into the record, or fails with what was expected instead.
using Apply = Status (*)(Config& config, const std::string& value, const ConfigInputs& inputs);

// The JSON type a setting takes in the settings file, and how a flag's value is written there.
enum class ValueKind {
  text,     // a string
  count,    // a whole number: a JSON number, or a string holding one
  seconds,  // seconds with up to three fraction digits: the same
};

struct Setting {
  SettingInfo info;
  Apply apply;
  // A check for the flag alone: the variable's value is used as it stands, and a value the
  // listener cannot use shows as a serving failure, as it always has.
  Apply flagCheck = nullptr;
  // The value names a file, taken from the working directory when relative.
  bool isPath = false;
  ValueKind kind = ValueKind::text;
};

// Every setting, in the order they are read and listed (config.cpp).
const std::vector<Setting>& settings();
// The setting of a flag's name without the dashes; nullptr for none.
const Setting* findSetting(std::string_view flag);
// A setting's place in settings().
std::size_t indexOf(const Setting& s);
// The folder relative paths are taken from.
std::string baseDirOf(const ConfigInputs& in);

// Takes the settings file's members for the settings no flag gave (inForce says which did, and
// is brought up to date). Every member is checked for its name and type, also where a flag wins,
// so that a file that cannot serve alone is never kept; each value is checked as a flag's is.
// The error is one line that names the file (settings_file.cpp).
Status applySettingsFile(Config& config, const SettingsFile& file, const ConfigInputs& inputs,
                         std::vector<SettingInForce>& inForce);

}  // namespace tll
