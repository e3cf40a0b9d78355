// What this build runs on, fixed by the compiler: the runtime as the
// compiler's name and version in one token, the platform and architecture
// spelled as the agents spell them.
#pragma once

#include <string_view>

// Picks three string constants by preprocessor tests, so they cost nothing at run time and can be
// checked in a static_assert. In each chain the first matching test wins, and a target that
// matches none still compiles, with "unknown".
#define ORVANE_DISCOVERY_STR2(x) #x
// The extra level lets the argument expand before # quotes it: with __GNUC__ defined as 13 this
// gives "13", while the inner macro alone would give "__GNUC__".
#define ORVANE_DISCOVERY_STR(x) ORVANE_DISCOVERY_STR2(x)

namespace orvane::discovery {

#if defined(__clang__)
// Tested before __GNUC__, which clang defines as well. Adjacent literals join into one token:
// version 17.0.6 gives "clang17.0.6".
inline constexpr std::string_view kRuntime = "clang" ORVANE_DISCOVERY_STR(
    __clang_major__) "." ORVANE_DISCOVERY_STR(__clang_minor__) "." ORVANE_DISCOVERY_STR(__clang_patchlevel__);
#elif defined(__GNUC__)
inline constexpr std::string_view kRuntime = "gcc" ORVANE_DISCOVERY_STR(__GNUC__) "." ORVANE_DISCOVERY_STR(
    __GNUC_MINOR__) "." ORVANE_DISCOVERY_STR(__GNUC_PATCHLEVEL__);
#elif defined(_MSC_VER)
// _MSC_FULL_VER is a single number, so this token has no dots.
inline constexpr std::string_view kRuntime = "msvc" ORVANE_DISCOVERY_STR(_MSC_FULL_VER);
#else
inline constexpr std::string_view kRuntime = "unknown";
#endif

#if defined(_WIN32)
inline constexpr std::string_view kPlatform = "windows";
#elif defined(__APPLE__)
inline constexpr std::string_view kPlatform = "darwin";
#elif defined(__linux__)
inline constexpr std::string_view kPlatform = "linux";
#elif defined(__FreeBSD__)
inline constexpr std::string_view kPlatform = "freebsd";
#else
inline constexpr std::string_view kPlatform = "unknown";
#endif

#if defined(__x86_64__) || defined(_M_X64)
inline constexpr std::string_view kArch = "amd64";
#elif defined(__i386__) || defined(_M_IX86)
inline constexpr std::string_view kArch = "386";
#elif defined(__aarch64__) || defined(_M_ARM64)
inline constexpr std::string_view kArch = "arm64";
#elif defined(__arm__) || defined(_M_ARM)
inline constexpr std::string_view kArch = "arm";
#elif defined(__riscv) && __riscv_xlen == 64
// The width is tested too, so a 32-bit RISC-V build falls through to "unknown".
inline constexpr std::string_view kArch = "riscv64";
#else
inline constexpr std::string_view kArch = "unknown";
#endif

}  // namespace orvane::discovery
