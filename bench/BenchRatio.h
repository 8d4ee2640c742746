#pragma once
// Our benchmarks time our work beside a reference run in the same program;
// this reporter keeps each benchmark's time (the median when repeated) by
// function name, so the program can print its ratios at the end.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

class TRatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.error_occurred) continue;
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
            const std::string name = r.run_name.function_name;
            real[name] = r.GetAdjustedRealTime();
            cpu[name] = r.GetAdjustedCPUTime();
        }
    }

    // a / b in wall or CPU time; 0 when either did not run.
    double Real(const std::string& a, const std::string& b) const { return Ratio(real, a, b); }
    double Cpu(const std::string& a, const std::string& b) const { return Ratio(cpu, a, b); }

    std::map<std::string, double> real, cpu;

private:
    static double Ratio(const std::map<std::string, double>& m, const std::string& a, const std::string& b) {
        auto x = m.find(a), y = m.find(b);
        return x != m.end() && y != m.end() && y->second > 0 ? x->second / y->second : 0;
    }
};
