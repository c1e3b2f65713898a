#include "discovery/windows_command_line.h"

namespace tll {

std::string quoteWindowsArgument(std::string_view item) {
  if (item.empty()) return "\"\"";
  bool needsBackslash = false;
  bool hasSpace = false;
  for (char c : item) {
    if (c == '"' || c == '\\') needsBackslash = true;
    if (c == ' ' || c == '\t') hasSpace = true;
  }
  if (!needsBackslash && !hasSpace) return std::string(item);

  std::string out;
  out.reserve(item.size() + 8);
  if (hasSpace) out += '"';
  if (!needsBackslash) {
    out += item;
    out += '"';
    return out;
  }
  std::size_t slashes = 0;  // the run of backslashes just written
  for (char c : item) {
    if (c == '\\') {
      ++slashes;
    } else if (c == '"') {
      out.append(slashes + 1, '\\');  // double the run, then escape the quote itself
      slashes = 0;
    } else {
      slashes = 0;
    }
    out += c;
  }
  if (hasSpace) {
    out.append(slashes, '\\');  // the closing quote must not be escaped by a trailing run
    out += '"';
  }
  return out;
}

std::string windowsCommandLine(std::string_view name, const std::vector<std::string>& args) {
  std::string line = quoteWindowsArgument(name);
  for (const std::string& arg : args) {
    line += ' ';
    line += quoteWindowsArgument(arg);
  }
  return line;
}

}  // namespace tll
