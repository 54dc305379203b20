# The core's sources, named once: the main build and the fuzzing build both
# take them from here.
set(SENTROVA_CORE_SOURCES
  fcs.cpp
  WdFrame.cpp
  Sentrova.cpp
  GlobalData.cpp
  DateTime.cpp
  Duration.cpp
  WatchdogClass.cpp
  SettingsLocation.cpp
  SettingsIni.cpp
  SettingsList.cpp
  Config.cpp
  WdSession.cpp
  DeviceText.cpp
  WdTarget.cpp
  StatusFormat.cpp
  AtomicFile.cpp
  SettingsLock.cpp
  WatchState.cpp
  Fleet.cpp
  HookQueue.cpp
  Poller.cpp
  JsonLine.cpp
  Journal.cpp
  History.cpp
  HistoryJson.cpp
  DeviceResets.cpp
  ActionLog.cpp
  MaintenanceRecord.cpp
  MaintenanceHolder.cpp
  DeviceActions.cpp
  Suggest.cpp
)
# The system calls, one implementation per system.
list(APPEND SENTROVA_CORE_SOURCES platform/NetAddress.cpp)
if(WIN32)
  list(APPEND SENTROVA_CORE_SOURCES platform/WindowsNet.cpp platform/WindowsFiles.cpp platform/WindowsSystem.cpp)
else()
  list(APPEND SENTROVA_CORE_SOURCES platform/PosixNet.cpp platform/PosixFiles.cpp platform/PosixSystem.cpp)
endif()
list(TRANSFORM SENTROVA_CORE_SOURCES PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
