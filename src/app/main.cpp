// Reelwink: downloads videos from web pages and streams and converts them with ffmpeg.
#include "app/gui/Application.h"

int main(int argc, char** argv) { return reelwink::RunApplication(argc, argv); }
