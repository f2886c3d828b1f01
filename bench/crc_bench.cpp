// Every CRC kernel this CPU supports on 1 MiB that stays in cache, and the
// combine that joins the CRCs of the ranges of a big file.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "crc/crc.h"

namespace {

constexpr size_t BUFFER_SIZE = size_t{1} << 20;

const std::vector<uint8_t>& Buffer() {
    static const std::vector<uint8_t> buffer = [] {
        std::vector<uint8_t> bytes(BUFFER_SIZE);
        std::mt19937 rng(1);
        for (auto& b : bytes)
            b = static_cast<uint8_t>(rng());
        return bytes;
    }();
    return buffer;
}

void RunKernel(benchmark::State& state, const CrcKernel* kernel) {
    const std::vector<uint8_t>& bytes = Buffer();
    uint32_t crc = CrcStart();
    for (auto _ : state) {
        crc = kernel->Update(crc, bytes.data(), bytes.size());
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(bytes.size()));
    state.SetLabel(kernel == &ChosenCrcKernel() ? "chosen" : "");
}

// One join per range: the second part's length decides the work (one
// multiply per set bit of its count of 16-byte blocks).
void RunCombine(benchmark::State& state, uint64_t secondLength) {
    uint32_t crc = 0x12345678;
    for (auto _ : state) {
        crc = CrcCombine(crc, 0x9ABCDEF0, secondLength);
        benchmark::DoNotOptimize(crc);
    }
}

} // namespace

int main(int argc, char** argv) {
    for (const CrcKernel* kernel = AllCrcKernels(); kernel->Name; ++kernel)
        if (kernel->IsSupported())
            benchmark::RegisterBenchmark((std::string("crc/") + kernel->Name + "/1MiB").c_str(),
                                         RunKernel, kernel);
    // 8 MiB is a range of a split file; the others have many bits set.
    benchmark::RegisterBenchmark("crc/combine/8MiB", RunCombine, uint64_t{8} << 20);
    benchmark::RegisterBenchmark("crc/combine/8MiB+4095", RunCombine, (uint64_t{8} << 20) + 4095);
    benchmark::RegisterBenchmark("crc/combine/0xFFFFFFFFFF", RunCombine, uint64_t{0xFFFFFFFFFF});
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
