// Whether this test program runs under a sanitizer, for the few tests whose figures it changes: the
// sanitizers' shadow memory (and AddressSanitizer's quarantine) make resident memory meaningless, and they
// make code several times slower than the build users get.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define VORN_TEST_ASAN 1
#endif
#if defined(__SANITIZE_THREAD__)
#define VORN_TEST_TSAN 1
#endif
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VORN_TEST_ASAN 1
#endif
#if __has_feature(thread_sanitizer)
#define VORN_TEST_TSAN 1
#endif
#endif

namespace vorn::test {

#if defined(VORN_TEST_ASAN) || defined(VORN_TEST_TSAN)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

}  // namespace vorn::test
