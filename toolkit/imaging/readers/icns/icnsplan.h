#pragma once

struct DecodePlan;
struct ReaderDescriptor;
class QIODevice;

// Qt's ICNS reader states no size before it decodes. This states one for it: the largest
// picture any element of the file could give, from the element's embedded PNG or JPEG 2000
// header or, for the older uncompressed elements, the fixed size of the element's type, with
// the element's bytes, which the reader holds while it decodes. False, leaving the plan as it
// was, when the device holds no ICNS file or an element whose size cannot be told. The device's
// position is kept.
bool planIcns(QIODevice &device, DecodePlan &plan);

// Not a reader: the sizes above for Qt's ICNS reader, as the registry registers them.
ReaderDescriptor icnsSizes();
