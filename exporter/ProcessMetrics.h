// The process metrics every Prometheus exporter offers (CPU time, memory,
// file descriptors, start time), read from /proc at each scrape.
#ifndef SENTROVA_EXPORTER_PROCESSMETRICS_H
#define SENTROVA_EXPORTER_PROCESSMETRICS_H

#include <prometheus/collectable.h>
#include <prometheus/metric_family.h>

class TProcessMetrics : public prometheus::Collectable {
public:
    std::vector<prometheus::MetricFamily> Collect() const override;
};

#endif
