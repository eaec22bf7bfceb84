# The WebView2 SDK of the Windows build: fetched from NuGet by scripts/webview2-sdk.sh, which
# checks it against the digest pinned in scripts/webview2-sdk.env; never part of the tree.
file(STRINGS ${PROJECT_SOURCE_DIR}/scripts/webview2-sdk.env _brimly_wv2_version REGEX "^WEBVIEW2_SDK_VERSION=")
string(REGEX REPLACE "^WEBVIEW2_SDK_VERSION=" "" BRIMLY_WEBVIEW2_SDK_VERSION "${_brimly_wv2_version}")
set(BRIMLY_WEBVIEW2_SDK_DIR
    "${PROJECT_SOURCE_DIR}/build/webview2-sdk/microsoft.web.webview2/${BRIMLY_WEBVIEW2_SDK_VERSION}"
    CACHE PATH "The unpacked Microsoft.Web.WebView2 package")
set(BRIMLY_WEBVIEW2_INCLUDE_DIR "${BRIMLY_WEBVIEW2_SDK_DIR}/build/native/include")
set(BRIMLY_WEBVIEW2_LOADER "${BRIMLY_WEBVIEW2_SDK_DIR}/build/native/x64/WebView2Loader.dll")
set(BRIMLY_WEBVIEW2_LICENSE "${BRIMLY_WEBVIEW2_SDK_DIR}/LICENSE.txt")
foreach(_brimly_wv2_file ${BRIMLY_WEBVIEW2_INCLUDE_DIR}/WebView2.h ${BRIMLY_WEBVIEW2_LOADER} ${BRIMLY_WEBVIEW2_LICENSE})
  if(NOT EXISTS ${_brimly_wv2_file})
    message(FATAL_ERROR "The WebView2 SDK ${BRIMLY_WEBVIEW2_SDK_VERSION} is missing (${_brimly_wv2_file}): "
                        "run bash scripts/webview2-sdk.sh")
  endif()
endforeach()
# The runtime version the SDK was built against, which the environment asks the loader for. Read
# from the SDK's options header, which this build cannot include (it needs WRL).
file(STRINGS ${BRIMLY_WEBVIEW2_INCLUDE_DIR}/WebView2EnvironmentOptions.h _brimly_wv2_target
     REGEX "#define CORE_WEBVIEW_TARGET_PRODUCT_VERSION")
string(REGEX MATCH "L\"[0-9.]+\"" BRIMLY_WEBVIEW2_TARGET_VERSION "${_brimly_wv2_target}")
if(NOT BRIMLY_WEBVIEW2_TARGET_VERSION)
  message(FATAL_ERROR "No CORE_WEBVIEW_TARGET_PRODUCT_VERSION in the WebView2 SDK's options header")
endif()
