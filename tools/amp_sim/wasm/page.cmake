# Writes the static page's files into OUT: the panel's page from SRC with the
# board's transport (HERE/board_transport.js) loaded before panel.js and a line
# saying what runs here (build.html comes from scripts/published.py), and the
# flasher's wiring picture (WIRING, drawn into the docs by the pictures tool).
foreach(f panel.css transport.js panel.js flasher.css stm32_loader.js flasher.js)
  configure_file(${SRC}/${f} ${OUT}/${f} COPYONLY)
endforeach()
configure_file(${HERE}/board_transport.js ${OUT}/board_transport.js COPYONLY)
configure_file(${WIRING} ${OUT}/wiring.svg COPYONLY)

file(READ ${SRC}/index.html page)
set(panel_tag [[<script src="panel.js" defer></script>]])
string(FIND "${page}" "${panel_tag}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "index.html no longer loads panel.js as ${panel_tag}")
endif()
string(REPLACE "${panel_tag}"
  "<script src=\"amp_panel.js\" defer></script>\n<script src=\"board_transport.js\" defer></script>\n${panel_tag}"
  page "${page}")
string(REPLACE "<body>" [[<body>
<p id="about" style="margin:0;padding:6px 12px;font:13px system-ui,sans-serif;background:#20303a;color:#dde">
This page runs the real firmware's sources on a simulated board, compiled to WebAssembly
in your browser &mdash; not the ARM image that goes into the chip.
<a href="build.html" style="color:#9cf">Build it yourself</a>.</p>]] page "${page}")
# The one command that serves the folder, as the README shows it: opened from
# disk (file://) the page cannot load its module, and says to run it.
file(READ ${README} readme)
if(NOT readme MATCHES "\n(python3 -m http\\.server [^\n#]*--directory build/web [0-9]+)")
  message(FATAL_ERROR "README.md shows no 'python3 -m http.server ... --directory build/web PORT'")
endif()
string(STRIP "${CMAKE_MATCH_1}" serve)
string(REPLACE "<body>" "<body data-serve=\"${serve}\">" page "${page}")
string(REPLACE "<title>amp_sim web panel</title>" "<title>amp_controller front panel (in the browser)</title>"
  page "${page}")
file(WRITE ${OUT}/index.html "${page}")
