/*
 * Supplies the version text, fixed at compile time by the VORN_VERSION macro.
 */
#include "appinfo/appinfo.hpp"

#ifndef VORN_VERSION
#error "VORN_VERSION is a build setting"
#endif

namespace vorn::appinfo {

std::string_view Version() {
    return VORN_VERSION;
}

}  // namespace vorn::appinfo
