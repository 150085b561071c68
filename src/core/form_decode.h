#pragma once
// Decoding of a query or form component, as browsers and OAuth signers write them.
#include <string>
#include <string_view>

namespace sk {

// "+" is a blank and %XX a byte; a malformed escape is kept as written.
std::string formDecode(std::string_view text);

}  // namespace sk
