# The core's sources, named once: the main build and the fuzzing build both
# take them from here.
set(SENTROVA_CORE_SOURCES
  fcs.cpp
  Sentrova.cpp
  GlobalData.cpp
  DateTime.cpp
  WatchdogClass.cpp
  Config.cpp
  WdSession.cpp
  DeviceText.cpp
  WdTarget.cpp
  StatusFormat.cpp
  AtomicFile.cpp
  SettingsLock.cpp
  WatchState.cpp
  Poller.cpp
  JsonLine.cpp
  Journal.cpp
  History.cpp
  DeviceResets.cpp
  ActionLog.cpp
  MaintenanceRecord.cpp
  MaintenanceHolder.cpp
  DeviceActions.cpp
  TcpLiveness.cpp
  Suggest.cpp
)
list(TRANSFORM SENTROVA_CORE_SOURCES PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
