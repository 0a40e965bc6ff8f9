#The WebView2 runtime prerequisite : registry probe, bootstrapper extraction and run.
add_library(qvoinstaller_webview2 STATIC
            "${CMAKE_CURRENT_LIST_DIR}/webview2.cpp"
            "${CMAKE_CURRENT_LIST_DIR}/webview2.h")
    target_include_directories(qvoinstaller_webview2 PUBLIC "${CMAKE_CURRENT_LIST_DIR}")
        target_link_libraries(qvoinstaller_webview2 PUBLIC kzbase advapi32)
            varnholt_warnings(qvoinstaller_webview2)
