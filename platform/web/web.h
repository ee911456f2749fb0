// What the browser build tells the page beyond the platform calls
#pragma once

// The web backend (platform/web/, the only code that sees Emscripten) draws into the page's
// canvas, takes the page's keyboard, mouse, focus and visibility as input, and yields to the
// browser once per pump (until the next animation frame) and in every sleep, so that the program's
// blocking loops run unchanged (Emscripten's Asyncify). The page provides Module.canvas and may
// provide the hooks the backend calls (see web/index.html).

// Hands the page a status record (a JSON object) to show beside the canvas.
void pfwebstatus(const char* json);
