# The web server's modules, named once: the main build and the fuzzing build
# both take them from here.
set(SENTROVA_WEB_SOURCES
  BasicAuth.cpp
  WebConfig.cpp
  ServiceProgram.cpp
  WebServer.cpp
)
list(TRANSFORM SENTROVA_WEB_SOURCES PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
