// The bridge's reading of a page message against the library's plain reading of the
// same text, for three shapes a page could post: an array of empty objects, arrays nested
// deep, and a long string. tools/bench-bridge builds and runs it.
//   bench_page_message [MB] [ROUNDS]        (default 8 MB, 5 rounds)
// Prints, for each shape, the median time per MB of both readings and their ratio.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/bridge.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
    std::ranges::sort(v);
    return v[v.size() / 2];
}

// Seconds that `read` takes over `text`; what it read is destroyed after the clock
// stops. A reading that gives nothing (it did not read the message) ends the benchmark.
template <class Read>
double timed(const std::string& text, Read read) {
    const auto started = Clock::now();
    auto value = read(text);
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    if (!value) {
        std::fprintf(stderr, "bench_page_message: a reading failed\n");
        std::exit(1);
    }
    return seconds;
}

// A whole number of at least 1 and at most `most`, written in full; 0 for anything else.
std::size_t whole_number(const char* text, std::size_t most) {
    const std::string_view s(text);
    std::size_t value = 0;
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    return error == std::errc() && end == s.data() + s.size() && value <= most ? value : 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t megabytes = argc > 1 ? whole_number(argv[1], std::size_t{1} << 20) : 8;
    const int rounds = argc > 2 ? static_cast<int>(whole_number(argv[2], std::size_t{1} << 20)) : 5;
    const std::size_t size = megabytes << 20;
    if (argc > 3 || size == 0 || rounds < 1) {
        std::fprintf(stderr, "usage: bench_page_message [MB] [ROUNDS]\n");
        return 2;
    }
    const std::string head = R"({"id":1,"cmd":"boot","args":{"x":)";
    struct Shape {
        const char* name;
        std::string text;
    };
    std::vector<Shape> shapes;
    {
        std::string text = head + "[{}";
        while (text.size() + 3 + 3 <= size) text += ",{}";
        shapes.push_back({"array of empty objects", text + "]}}"});
        const std::size_t depth = (size - head.size() - 2) / 2;
        shapes.push_back({"arrays nested", head + std::string(depth, '[') + std::string(depth, ']') + "}}"});
        shapes.push_back({"long string", head + '"' + std::string(size - head.size() - 4, 'a') + "\"}}"});
    }

    std::printf("text: %zu MB per shape, %d rounds, median time per MB\n", megabytes, rounds);
    for (const Shape& shape : shapes) {
        std::vector<double> bridge, plain;
        // The two readings take turns, so that a change of load on the machine falls on both.
        for (int i = 0; i < rounds; ++i) {
            bridge.push_back(timed(shape.text, [](const std::string& t) {
                auto read = std::make_unique<zarvo::shell::PageMessage>(zarvo::shell::read_page_message(t));
                return read->id == 1u && !read->value.is_discarded() ? std::move(read) : nullptr;
            }));
            plain.push_back(timed(shape.text, [](const std::string& t) {
                auto read = std::make_unique<nlohmann::json>(nlohmann::json::parse(t));
                return read->is_object() ? std::move(read) : nullptr;
            }));
        }
        const double mb = static_cast<double>(shape.text.size()) / (1 << 20);
        const double b = median(bridge) / mb * 1000, p = median(plain) / mb * 1000;
        std::printf("%-24s bridge %7.2f ms/MB   plain parse %7.2f ms/MB   ratio %.2f\n", shape.name, b, p, b / p);
    }
    return 0;
}
