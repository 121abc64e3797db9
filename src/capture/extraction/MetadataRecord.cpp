#include "capture/extraction/MetadataRecord.h"
