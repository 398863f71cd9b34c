#pragma once

#include <QByteArray>
#include <QColorSpace>

// The colour space an embedded ICC profile describes, or an invalid one if Qt cannot use it.
QColorSpace colorSpaceFromIccProfile(const QByteArray &profile);
