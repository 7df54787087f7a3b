# nlohmann-json, header-only (Debian: nlohmann-json3-dev), as the target nlohmann_json::nlohmann_json.
# A native build takes the installed package. A cross build (the Windows preset) takes the same
# host header, but through a folder of its own that holds nothing but it: the host's include
# folder itself must not reach the target's compiler, whose C library and system headers differ.
if(CMAKE_CROSSCOMPILING)
  find_path(QUARVO_NLOHMANN_JSON_INCLUDE_DIR nlohmann/json.hpp
    PATHS /usr/include /usr/local/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH
    DOC "The folder that holds nlohmann/json.hpp (the host's, for a cross build)")
  if(NOT QUARVO_NLOHMANN_JSON_INCLUDE_DIR)
    message(FATAL_ERROR "nlohmann/json.hpp not found: install nlohmann-json3-dev "
      "(scripts/setup.sh), or set QUARVO_NLOHMANN_JSON_INCLUDE_DIR")
  endif()
  set(QUARVO_NLOHMANN_JSON_ONLY ${PROJECT_BINARY_DIR}/nlohmann_json/include)
  file(MAKE_DIRECTORY ${QUARVO_NLOHMANN_JSON_ONLY})
  file(CREATE_LINK ${QUARVO_NLOHMANN_JSON_INCLUDE_DIR}/nlohmann ${QUARVO_NLOHMANN_JSON_ONLY}/nlohmann
    SYMBOLIC)
  add_library(quarvo_nlohmann_json INTERFACE)
  # A system folder: the library's own code is not held to the project's warnings.
  target_include_directories(quarvo_nlohmann_json SYSTEM INTERFACE ${QUARVO_NLOHMANN_JSON_ONLY})
  add_library(nlohmann_json::nlohmann_json ALIAS quarvo_nlohmann_json)
else()
  find_package(nlohmann_json 3.10 REQUIRED)
endif()
