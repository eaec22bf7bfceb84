// Lookup against the obvious alternatives over the same table, and serving cost by file size.
// Prints the ratios at the end; the targets are ratios <= 1 for lookup and <= 1.2 for serving.
#include "frontend/asset_responder.hpp"
#include "frontend/bundle.hpp"
#include "frontend_bundle_table.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

using brimly::FrontendAsset;
using brimly::FrontendBundle;
using brimly::bundle_data::RECORDS;

// Keys live in their own memory, in a shuffled order, so neither the cache nor the branch
// predictor sees the table's order.
std::vector<std::string> shuffled(std::vector<std::string> keys) {
    std::mt19937 random(20260621);
    std::shuffle(keys.begin(), keys.end(), random);
    return keys;
}

const std::vector<std::string>& hit_keys() {
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> k;
        for (const FrontendAsset& a : RECORDS) k.emplace_back(a.path);
        return shuffled(std::move(k));
    }();
    return keys;
}

// Near misses: a long shared prefix with a record, so every comparison runs deep.
const std::vector<std::string>& miss_keys() {
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> k;
        for (std::size_t i = 0; i < RECORDS.size(); ++i) {
            std::string key(RECORDS[i].path);
            switch (i % 3) {
            case 0: key += 'x'; break;
            case 1: key.back() = static_cast<char>(key.back() + 1); break;
            default: key.pop_back(); break;
            }
            k.push_back(std::move(key));
        }
        return shuffled(std::move(k));
    }();
    return keys;
}

// The alternatives stay out of line: the bundle's lookup lives in its own library and is called,
// so inlining these into the loop would compare a call against none.
[[gnu::noinline]] const FrontendAsset* lower_bound_lookup(std::string_view key) {
    const auto it = std::lower_bound(RECORDS.begin(), RECORDS.end(), key,
                                     [](const FrontendAsset& a, std::string_view k) { return a.path < k; });
    return it != RECORDS.end() && it->path == key ? &*it : nullptr;
}

const std::unordered_map<std::string_view, const FrontendAsset*>& hash_table() {
    static const auto table = [] {
        std::unordered_map<std::string_view, const FrontendAsset*> t;
        for (const FrontendAsset& a : RECORDS) t.emplace(a.path, &a);
        return t;
    }();
    return table;
}

[[gnu::noinline]] const FrontendAsset* hash_lookup(std::string_view key) {
    const auto& table = hash_table();
    const auto it = table.find(key);
    return it == table.end() ? nullptr : it->second;
}

template <const FrontendAsset* (*Lookup)(std::string_view)>
void run_lookups(benchmark::State& state, const std::vector<std::string>& keys) {
    for (auto _ : state) {
        for (const std::string& key : keys) benchmark::DoNotOptimize(Lookup(key));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * keys.size()));
}

void BM_Lookup_Hit_Bundle(benchmark::State& s) { run_lookups<&FrontendBundle::lookup>(s, hit_keys()); }
void BM_Lookup_Hit_LowerBound(benchmark::State& s) { run_lookups<&lower_bound_lookup>(s, hit_keys()); }
void BM_Lookup_Hit_UnorderedMap(benchmark::State& s) { hash_table(); run_lookups<&hash_lookup>(s, hit_keys()); }
void BM_Lookup_Miss_Bundle(benchmark::State& s) { run_lookups<&FrontendBundle::lookup>(s, miss_keys()); }
void BM_Lookup_Miss_LowerBound(benchmark::State& s) { run_lookups<&lower_bound_lookup>(s, miss_keys()); }
void BM_Lookup_Miss_UnorderedMap(benchmark::State& s) { hash_table(); run_lookups<&hash_lookup>(s, miss_keys()); }
BENCHMARK(BM_Lookup_Hit_Bundle);
BENCHMARK(BM_Lookup_Hit_LowerBound);
BENCHMARK(BM_Lookup_Hit_UnorderedMap);
BENCHMARK(BM_Lookup_Miss_Bundle);
BENCHMARK(BM_Lookup_Miss_LowerBound);
BENCHMARK(BM_Lookup_Miss_UnorderedMap);

const FrontendAsset& by_size(bool largest) {
    const auto cmp = [](const FrontendAsset& a, const FrontendAsset& b) { return a.content.size() < b.content.size(); };
    return largest ? *std::max_element(RECORDS.begin(), RECORDS.end(), cmp)
                   : *std::min_element(RECORDS.begin(), RECORDS.end(), cmp);
}

void serve(benchmark::State& state, bool largest) {
    const FrontendAsset& asset = by_size(largest);
    const std::string uri = "devtools://devtools/" + std::string(asset.path) + "?ws=127.0.0.1:9229/0f2c";
    state.SetLabel(std::string(asset.path) + " (" + std::to_string(asset.content.size()) + " bytes)");
    for (auto _ : state) {
        std::string_view request = uri;
        benchmark::DoNotOptimize(request);
        benchmark::DoNotOptimize(brimly::reply_for_uri(request));
    }
}
void BM_Serve_Largest(benchmark::State& s) { serve(s, true); }
void BM_Serve_Smallest(benchmark::State& s) { serve(s, false); }
BENCHMARK(BM_Serve_Largest);
BENCHMARK(BM_Serve_Smallest);

// Keeps each run's time per iteration so the ratios can be printed after the table.
// CPU time, not wall time: the machine is shared, and waiting for a core is not lookup cost.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration) times[run.benchmark_name()] = run.GetAdjustedCPUTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

void print_ratio(const RatioReporter& r, const char* what, const std::string& a, const std::string& b, double target) {
    const auto ia = r.times.find(a), ib = r.times.find(b);
    if (ia == r.times.end() || ib == r.times.end()) return;
    const double ratio = ia->second / ib->second;
    std::printf("%-44s %6.3f  (target <= %.2f: %s)\n", what, ratio, target, ratio <= target ? "met" : "MISSED");
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nratios (cpu time of the first over cpu time of the second)\n");
    print_ratio(reporter, "hits: bundle / std::lower_bound", "BM_Lookup_Hit_Bundle", "BM_Lookup_Hit_LowerBound", 1.0);
    print_ratio(reporter, "hits: bundle / std::unordered_map", "BM_Lookup_Hit_Bundle", "BM_Lookup_Hit_UnorderedMap", 1.0);
    print_ratio(reporter, "misses: bundle / std::lower_bound", "BM_Lookup_Miss_Bundle", "BM_Lookup_Miss_LowerBound", 1.0);
    print_ratio(reporter, "misses: bundle / std::unordered_map", "BM_Lookup_Miss_Bundle", "BM_Lookup_Miss_UnorderedMap", 1.0);
    print_ratio(reporter, "serve: largest / smallest", "BM_Serve_Largest", "BM_Serve_Smallest", 1.2);
    benchmark::Shutdown();
    return 0;
}
