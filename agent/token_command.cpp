/*
 * Makes a random secret, stores it as hex text in a new file and tells the user how to hand it to
 * the service and to Prometheus. runTokenNew drives the steps, and the instructions are printed
 * only once the file exists; they name its path but do not show the token.
 */
#include "agent/token_command.h"

#include <cstdio>

#include "util/native_path.h"
#include "util/secret_file.h"
#include "util/system.h"
#include "util/text.h"

namespace tll {

std::string lowerHex(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  // Without the cast, a byte from 0x80 up would turn negative where char is signed. The width of 2
  // keeps leading zeros: 0x0a gives "0a".
  for (char c : bytes) appendHex(out, static_cast<unsigned char>(c), 2);
  return out;
}

std::string tokenInstructions(std::string_view absolutePath, std::string_view readers) {
  const std::string path(absolutePath);
  return "A new token is in " + path + " (readable by " + std::string(readers) + " only).\n" +
         "Start the service with it: --token-file " + path + " (or TOKEN_FILE=" + path + ").\n" +
         "Copy the file to the Prometheus server beside prometheus.yml as " +
         std::string(kPrometheusTokenFile) + ",\n" +
         "readable by Prometheus only; the shipped prometheus.yml's scrape job sends it:\n" +
         "    authorization:\n" + "      type: Bearer\n" +
         "      credentials_file: " + std::string(kPrometheusTokenFile) + "\n";
}

int runTokenNew(const std::string& path) {
  auto fail = [&path](const std::string& why) {
    std::fputs(("trading-live-lookup: token new " + path + ": " + why + "\n").c_str(), stderr);
    std::fflush(stderr);
    return 1;
  };
  Result<std::string> bytes = systemRandomBytes(kTokenBytes);
  if (!bytes.ok()) return fail(bytes.status().text());
  Status made = createSecretFile(path, lowerHex(*bytes) + "\n");
  if (!made.ok()) return fail(made.text());
  // The printed path has to work from any folder.
  const std::string absolute = nativeAbsolute(currentDirectory().value_or("."), path);
  std::fputs(tokenInstructions(absolute, secretFileReaders()).c_str(), stdout);
  std::fflush(stdout);
  return 0;
}

}  // namespace tll
