#pragma once

namespace vorn::test {

// True when a Windows test program runs under Wine (never on Linux), for the few places where Wine's
// libraries behave differently from Windows' and a test must say so instead of failing.
bool UnderWine();

}  // namespace vorn::test
