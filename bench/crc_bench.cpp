// Every CRC kernel this CPU supports on 1 MiB that stays in cache.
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

} // namespace

int main(int argc, char** argv) {
    for (const CrcKernel* kernel = AllCrcKernels(); kernel->Name; ++kernel)
        if (kernel->IsSupported())
            benchmark::RegisterBenchmark((std::string("crc/") + kernel->Name + "/1MiB").c_str(),
                                         RunKernel, kernel);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
