// Times Derivar without Google Benchmark, for the Windows build under Wine: the median of N runs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "adminauth/adminauth.hpp"

// Calls Derivar one run after another on the same password, timing each call alone; the first
// failure ends the program with status 1 and no figures.
int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 9;
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        auto h = vorn::adminauth::Derivar("senha-de-teste");
        const auto t1 = std::chrono::steady_clock::now();
        if (!h) {
            std::fprintf(stderr, "Derivar: %s\n", h.error().Text().c_str());
            return 1;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    // Sorting lets the figures be read by position: 9 runs take index 4 as the median, 10 take
    // index 5, the upper of the middle two.
    std::sort(ms.begin(), ms.end());
    std::printf("Derivar (250000 iterations): median %.1f ms, min %.1f ms, max %.1f ms over %d runs\n",
                ms[ms.size() / 2], ms.front(), ms.back(), runs);
    return 0;
}
