#pragma once
// The codecs of this tree that live outside the H.264 codec: installs their
// tables in the encoder and decoder codec tables ("h263", "h261", "docv",
// "z-wb"). The media framework calls it once at start-up, before nodes are
// made; calling it again changes nothing.
void video_builtin_codecs_register();
