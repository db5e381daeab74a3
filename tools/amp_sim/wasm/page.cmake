# Writes the static page's files into OUT: the panel's page from SRC with the
# board's transport (HERE/board_transport.js) loaded before panel.js and a line
# saying what runs here, and build.html, the README's build instructions.
foreach(f panel.css transport.js panel.js flasher.css stm32_loader.js flasher.js)
  configure_file(${SRC}/${f} ${OUT}/${f} COPYONLY)
endforeach()
configure_file(${HERE}/board_transport.js ${OUT}/board_transport.js COPYONLY)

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
string(REPLACE "<title>amp_sim web panel</title>" "<title>amp_controller front panel (in the browser)</title>"
  page "${page}")
file(WRITE ${OUT}/index.html "${page}")

# The README's section on building, as it stands in the sources.
file(READ ${README} readme)
string(FIND "${readme}" "## The two commands" from)
if(from EQUAL -1)
  message(FATAL_ERROR "README.md has no section '## The two commands'")
endif()
string(SUBSTRING "${readme}" ${from} -1 section)
string(FIND "${section}" "\n#" to)
string(SUBSTRING "${section}" 0 ${to} section)
string(REPLACE "&" "&amp;" section "${section}")
string(REPLACE "<" "&lt;" section "${section}")
string(REPLACE ">" "&gt;" section "${section}")
file(WRITE ${OUT}/build.html "<!doctype html>
<html lang=\"en\"><head><meta charset=\"utf-8\">
<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">
<title>Building amp_controller</title></head>
<body style=\"font:14px system-ui,sans-serif;max-width:60em;margin:1em auto;padding:0 1em\">
<p>From the project's README.md: how to build the firmware image and the tools on Debian 12.
The page this came with is <code>./build.sh web</code>. <a href=\"index.html\">Back to the panel</a></p>
<pre style=\"white-space:pre-wrap\">${section}</pre>
</body></html>
")
