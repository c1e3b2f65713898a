// The settings file: reading its members into the record, and the text `service install`
// writes. Pure: the file's bytes come in as values.
#include <algorithm>
#include <cmath>
#include <utility>

#include "agent/config.h"
#include "agent/setting_table.h"
#include "util/json_out.h"
#include "util/json_value.h"
#include "util/native_path.h"
#include "util/text.h"

namespace tll {
namespace {

// A JSON number as a setting's text: whole numbers in digits, seconds with up to three fraction
// digits ("0.5"); any other (negative, finer) as JSON writes it, which the setting then refuses.
std::string numberText(double d) {
  // Below 1e12 the milliseconds stay under 1e15, which a double and a 64-bit integer both hold.
  // NaN and negative numbers fail the test and go to encodeJson.
  if (d >= 0 && d < 1e12) {
    const double ms = std::round(d * 1000);
    // The tolerance absorbs the binary rounding of the product. A value such as 0.0005 gives 0.5,
    // which rounds to 1 and misses by half, so it is left to encodeJson.
    if (std::fabs(ms - d * 1000) < 1e-6) {
      const auto whole = static_cast<std::uint64_t>(ms) / 1000;
      const auto fraction = static_cast<std::uint64_t>(ms) % 1000;
      std::string text = std::to_string(whole);
      if (fraction == 0) return text;
      // Adding 1000 keeps the leading zeros: for 2.05 the fraction is 50, "1050" loses its first
      // digit to give "050", and dropping the end zero gives "2.05". The fraction is not zero
      // here, so the loop below stops at a digit.
      std::string digits = std::to_string(1000 + fraction).substr(1);
      while (digits.back() == '0') digits.pop_back();
      return text + "." + digits;
    }
  }
  return encodeJson(JsonOut::number(d));
}

std::string_view kindName(JsonValue::Kind kind) {
  switch (kind) {
    case JsonValue::Kind::null:
      return "null";
    case JsonValue::Kind::boolean:
      return "a boolean";
    case JsonValue::Kind::number:
    case JsonValue::Kind::numberOutOfRange:
      return "a number";
    case JsonValue::Kind::string:
      return "a string";
    case JsonValue::Kind::array:
      return "an array";
    case JsonValue::Kind::object:
      return "an object";
  }
  return "";
}

// A member's value as the setting's text (trimmed), or what was expected instead.
Result<std::string> memberText(const Setting& s, const JsonValue& value) {
  // A string passes for every kind of setting, so "30" and 30 both reach a count as the same text;
  // whether it reads as a number is left to the setting's own checks.
  if (value.kind == JsonValue::Kind::string) return std::string(trimSpace(value.text));
  const bool numeric = s.kind != ValueKind::text;
  if (numeric && value.kind == JsonValue::Kind::number) return numberText(value.number);
  return Status::Error(std::string(numeric ? "a number" : "a string") + " expected, not " +
                       std::string(kindName(value.kind)));
}

// The settings file's JSON object, or the one line that says why there is none.
Result<JsonValue> settingsObject(const SettingsFile& file) {
  auto fail = [&file](std::string_view why) { return Status::Error(file.path, why); };
  if (file.unreadable) return fail("cannot be read: " + *file.unreadable);
  if (!file.text) return fail("cannot be read: no such file");
  // The size is tested before parsing, so an oversized file costs no parse. The shift turns bytes
  // into KiB for the message.
  if (file.text->size() > kMaxSettingsFile) {
    return fail("larger than " + std::to_string(kMaxSettingsFile >> 10) +
                " KiB: a JSON object of settings expected");
  }
  std::optional<JsonValue> document = parseJson(*file.text);
  if (!document) return fail("not JSON: a JSON object of settings expected");
  if (document->kind != JsonValue::Kind::object) {
    return fail("a JSON object of settings expected, not " + std::string(kindName(document->kind)));
  }
  return std::move(*document);
}

// A flag's value as the settings file keeps it: an absolute path, a JSON number for a number
// that reads as one, else the text as given.
JsonOut fileValue(const Setting& s, const std::string& value, std::string_view workingDirectory) {
  // A relative path means the folder the flag was typed in; kept as it is, it would be resolved
  // against another base when the file is read later.
  if (s.isPath) return JsonOut(nativeAbsolute(workingDirectory, value));
  if (s.kind == ValueKind::count) {
    // A text that is no count within these bounds is not refused here: it falls through to the
    // last line and is kept as a string.
    if (std::optional<std::size_t> n = parseCount(value, 0, 999999999)) {
      return JsonOut(static_cast<std::int64_t>(*n));
    }
  }
  if (s.kind == ValueKind::seconds) {
    if (value == "0") return JsonOut(0);
    if (std::optional<std::chrono::milliseconds> ms = parseSeconds(value)) {
      // Whole seconds become an integer and others a fraction: 2000 ms is written as 2, 1500 ms as
      // 1.5.
      if (ms->count() % 1000 == 0) return JsonOut(static_cast<std::int64_t>(ms->count() / 1000));
      return JsonOut::number(static_cast<double>(ms->count()) / 1000);
    }
  }
  return JsonOut(value);
}

// A parsed JSON value written back as it was read (a member kept through an install).
JsonOut asJsonOut(const JsonValue& v) {
  // Arrays and objects recurse, keeping the order of their items and members; null takes the
  // default branch.
  switch (v.kind) {
    case JsonValue::Kind::boolean:
      return JsonOut(v.boolean);
    case JsonValue::Kind::number:
    case JsonValue::Kind::numberOutOfRange:
      return JsonOut::number(v.number);
    case JsonValue::Kind::string:
      return JsonOut(v.text);
    case JsonValue::Kind::array: {
      std::vector<JsonOut> items;
      for (const JsonValue& item : v.items) items.push_back(asJsonOut(item));
      return JsonOut::array(std::move(items));
    }
    case JsonValue::Kind::object: {
      std::vector<std::pair<std::string, JsonOut>> members;
      for (const auto& [name, value] : v.members) members.emplace_back(name, asJsonOut(value));
      return JsonOut::record(std::move(members));
    }
    default:
      return JsonOut::null();
  }
}

}  // namespace

// Members are applied one by one and the first bad one ends the run, so after an error the record
// and inForce may already hold earlier members. inForce needs an entry for each setting, in the
// order of settings(), with the flags' entries marked beforehand.
Status applySettingsFile(Config& config, const SettingsFile& file, const ConfigInputs& inputs,
                         std::vector<SettingInForce>& inForce) {
  Result<JsonValue> object = settingsObject(file);
  if (!object.ok()) return object.status();
  for (const auto& [name, value] : object->members) {
    // The table has an entry for this name too, so it is excluded by hand: a settings file cannot
    // name another one.
    const Setting* s = name == kConfigFlag ? nullptr : findSetting(name);
    if (!s) {
      return Status::Error(file.path, "unknown member " + quoteText(name) +
                                          ": a flag's name without the dashes expected");
    }
    const std::string member = "\"" + name + "\"";
    Result<std::string> text = memberText(*s, value);
    if (!text.ok()) return text.status().within("invalid " + member).within(file.path);
    SettingInForce& shown = inForce[indexOf(*s)];
    // The flag's value stays in force. Only the member's name and type have been checked by now;
    // its value, even an empty one, is passed over.
    if (shown.origin == SettingOrigin::flag) continue;
    // For messages only: a string is shown in quotes and a number bare, as they stood in the file.
    const std::string given = value.kind == JsonValue::Kind::string ? quoteText(*text) : *text;
    if (text->empty())
      return Status::Error(file.path, "invalid " + member + " \"\": a value expected");
    Status expected;
    // The flag's check comes first, so a value it refuses never reaches apply and leaves the
    // record as it was.
    if (s->flagCheck) expected = s->flagCheck(config, *text, inputs);
    if (expected.ok()) expected = s->apply(config, *text, inputs);
    if (!expected.ok()) return expected.within("invalid " + member + " " + given).within(file.path);
    shown.value = s->isPath ? nativeAbsolute(baseDirOf(inputs), *text) : *text;
    // Marked only once the value is stored. A member given twice is not skipped the second time,
    // as its origin is not a flag, so the later value is the one shown.
    shown.origin = SettingOrigin::settingsFile;
  }
  return Status::Ok();
}

std::optional<SettingsFileChoice> settingsFileChoice(const std::vector<Flag>& flags,
                                                     const Environment& environment, RunMode mode,
                                                     std::string_view workingDirectory) {
  std::string given;
  for (const Flag& f : flags) {
    // The last flag wins even when blank: a path followed by an empty value leaves nothing given,
    // and the variable is asked next.
    if (f.name == kConfigFlag) given = std::string(trimSpace(f.value));
  }
  if (given.empty()) {
    auto it = environment.find(std::string(findSetting(kConfigFlag)->info.variable));
    if (it != environment.end()) given = std::string(trimSpace(it->second));
  }
  // The second field tells a file that was named by flag or variable (true) from the service's
  // default place (false).
  if (!given.empty()) return SettingsFileChoice{nativeAbsolute(workingDirectory, given), true};
  if (mode != RunMode::service) return std::nullopt;
  return SettingsFileChoice{nativeJoin({serviceFolder(environment), kSettingsFileName}), false};
}

Result<std::string> mergeInstallSettings(const std::optional<std::string>& existing,
                                         std::string_view path, const std::vector<Flag>& flags,
                                         std::string_view workingDirectory) {
  // A vector rather than a map, so that existing members keep their order and new ones go to the
  // end.
  std::vector<std::pair<std::string, JsonOut>> members;
  auto find = [&members](std::string_view name) {
    return std::find_if(members.begin(), members.end(),
                        [name](const auto& m) { return m.first == name; });
  };
  if (existing) {
    // Going through settingsObject gives the existing text the same size and type checks as when
    // the service reads it. Member names are not looked up here, so unknown ones are carried over.
    Result<JsonValue> object = settingsObject({std::string(path), true, existing, std::nullopt});
    if (!object.ok()) return object.status();
    // A member given twice keeps its first place and its last value, as it was read.
    for (const auto& [name, value] : object->members) {
      auto at = find(name);
      if (at == members.end()) {
        members.emplace_back(name, asJsonOut(value));
      } else {
        at->second = asJsonOut(value);
      }
    }
  }
  // Flags are taken in order, so a repeated one overrides its earlier value. Names are checked but
  // values are not.
  for (const Flag& flag : flags) {
    if (flag.name == kConfigFlag) {
      return Status::Error("--config", "the service reads its settings from " + std::string(path) +
                                           "; give the settings as flags");
    }
    const Setting* s = findSetting(flag.name);
    if (!s) return Status::Error("unknown flag --" + flag.name);
    const std::string value(trimSpace(flag.value));
    auto at = find(flag.name);
    // An empty value takes the setting out of the file, also one that an earlier flag has just
    // added; with no such member it does nothing.
    if (value.empty()) {
      if (at != members.end()) members.erase(at);
    } else if (at != members.end()) {
      at->second = fileValue(*s, value, workingDirectory);
    } else {
      members.emplace_back(flag.name, fileValue(*s, value, workingDirectory));
    }
  }
  if (members.empty()) return std::string("{}\n");
  std::string text = "{\n";
  // Names are encoded like values, so quotes in a kept member's name are escaped. The last member
  // gets no comma, as JSON allows none there.
  for (std::size_t i = 0; i < members.size(); ++i) {
    text += "  " + encodeJson(JsonOut(members[i].first)) + ": " + encodeJson(members[i].second);
    text += i + 1 < members.size() ? ",\n" : "\n";
  }
  return text + "}\n";
}

}  // namespace tll
