#pragma once

#include "readerdescriptor.h"

#include <QList>

// Every reader the registry knows, ours and Qt's, in the order in which a row tries the ones
// that serve it; then the readers by content, tried on a file whose row's steps all failed.
const QList<ReaderDescriptor> &registeredReaders();
