// Key scripts (--keys): the fuzzed bytes are the script. A script is read
// into keys or refused with a message; every key is typed by at least one
// byte of the script, and the break key types no character.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "host/script_keys.h"
#include "platform/machine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view script(reinterpret_cast<const char*>(data), size);
  std::vector<pilk::ScriptKey> keys;
  try {
    keys = pilk::ParseKeyScript(script);
  } catch (const pilk::HostError&) {
    return 0;
  }
  if (keys.size() > size) pilk_fuzz::Finding("more keys than bytes in the script");
  for (const pilk::ScriptKey& k : keys) {
    if (k.Break && !(k.Typed == pilk::Key{})) pilk_fuzz::Finding("a break key that also types a key");
  }
  return 0;
}
