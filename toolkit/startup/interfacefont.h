#pragma once

// For Japanese, fontconfig answers the interface's sans-serif with IPAGothic, which sets
// every Latin text monospaced. A proportional Japanese face is taken instead where one is
// installed (Debian: fonts-ipafont, fonts-noto-cjk); other languages keep what they get.
void preferProportionalFont();
