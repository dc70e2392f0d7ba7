// Must NOT compile: each line drops a Result, which the build treats as an error.
#include "base/error.hpp"

namespace {

vorn::Result<int> value() {
    return 1;
}
vorn::Result<void> done() {
    return {};
}
struct Port {
    virtual ~Port() = default;
    virtual vorn::Result<void> Send() = 0;
};

}  // namespace

void dropAll(Port& p) {
    value();
    done();
    p.Send();
    [] { return done(); }();
}
