// UTF-8 <-> UTF-16 conversion for the Windows platform files. Portable code never includes this.
#pragma once

#include <string>
#include <string_view>

namespace vorn {

[[nodiscard]] std::wstring Widen(std::string_view utf8);
[[nodiscard]] std::string Narrow(std::wstring_view utf16);
// Text of a Windows error code (GetLastError, HRESULT) from FormatMessageW, without the trailing line break.
[[nodiscard]] std::string WindowsErrorText(unsigned long code);

}  // namespace vorn
