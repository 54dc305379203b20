#!/usr/bin/env bash
# The shipped alert rules: promtool check rules, then promtool test rules
# (sentrova-alerts.test.yml), and a test with a firing case for every alert.
# Usage: alert_rules.sh
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
rules="$here/../../packaging/prometheus/sentrova-alerts.yml"
tests="$here/sentrova-alerts.test.yml"
command -v promtool >/dev/null || { echo "FAIL: promtool is missing; run tools/deps.sh test" >&2; exit 1; }

promtool check rules "$rules"
promtool test rules "$tests"
# promtool passes a rule nobody tests: every alert must have an expected firing.
missing=0
for name in $(sed -n 's/^ *- alert: *//p' "$rules"); do
  grep -A2 "alertname: $name\$" "$tests" | grep -q 'exp_alerts:' ||
    { echo "FAIL: no test in which $name fires" >&2; missing=1; }
done
exit "$missing"
