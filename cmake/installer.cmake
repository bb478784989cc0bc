# zemora_installer: the self-extracting installer of this build,
# installer/Zemora-Setup-<version>.run in the build folder, and its detached
# Ed25519 signature <file>.sig, which the program's updater checks before it
# runs a downloaded installer. Made by tools/installer/make-installer with
# Debian's makeself; not part of the default build:
#   cmake --build build --target zemora_installer
# The signing key is an Ed25519 private key in PEM (openssl genpkey
# -algorithm ED25519 -out key.pem), named by the cache variable below or, when
# that is empty, by the environment variable ZEM_INSTALLER_SIGNING_KEY at
# build time. Without one the installer is made unsigned, and the build says
# so; no key is kept in the checkout.
set(ZEM_INSTALLER_SIGNING_KEY "" CACHE FILEPATH "Ed25519 private key (PEM) that signs the installer")
set(ZEM_INSTALLER_DIR ${CMAKE_BINARY_DIR}/installer)
add_custom_target(zemora_installer
  COMMAND bash ${CMAKE_SOURCE_DIR}/tools/installer/make-installer stage --build ${CMAKE_BINARY_DIR}
          --source ${CMAKE_SOURCE_DIR} --version ${PROJECT_VERSION} ${ZEM_INSTALLER_DIR}/stage
  COMMAND bash ${CMAKE_SOURCE_DIR}/tools/installer/make-installer pack --key "${ZEM_INSTALLER_SIGNING_KEY}"
          ${ZEM_INSTALLER_DIR}/stage ${ZEM_INSTALLER_DIR}/Zemora-Setup-${PROJECT_VERSION}.run
  BYPRODUCTS ${ZEM_INSTALLER_DIR}/Zemora-Setup-${PROJECT_VERSION}.run
  COMMENT "Making the installer Zemora-Setup-${PROJECT_VERSION}.run"
  USES_TERMINAL
  VERBATIM)
add_dependencies(zemora_installer zemora zemora-cli zemora-cli-desktop zemora-run)
