// The process metrics every Prometheus exporter offers (CPU time, memory,
// file descriptors, start time), read from the process's own /proc entries at
// each scrape. Make it when the program starts: that time is its start time.
#ifndef SENTROVA_EXPORTER_PROCESSMETRICS_H
#define SENTROVA_EXPORTER_PROCESSMETRICS_H

#include <prometheus/collectable.h>
#include <prometheus/metric_family.h>

class TProcessMetrics : public prometheus::Collectable {
public:
    TProcessMetrics();
    std::vector<prometheus::MetricFamily> Collect() const override;

private:
    double startTime;  // seconds since the epoch
};

#endif
