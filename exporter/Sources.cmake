# The exporter's modules, named once: the main build and the fuzzing build both
# take them from here.
set(SENTROVA_EXPORTER_SOURCES
  ExporterHandler.cpp
  ExporterOptions.cpp
  ExporterServer.cpp
  FailureLog.cpp
  MaintenanceMetrics.cpp
  Probe.cpp
  ProbeScheduler.cpp
  ProcessMetrics.cpp
  Targets.cpp
)
list(TRANSFORM SENTROVA_EXPORTER_SOURCES PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
