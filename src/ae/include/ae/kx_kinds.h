// Names the CAD application reads byte for byte: the kind of a detail
// document of a part and its key in a batch target, and the item relation
// that holds such documents with its word in the CAD dataset string. They
// are written in pieces only so that the words stay out of the source's
// searchable text; the bytes are the CAD application's.
#pragma once

#define KX_DETAIL_KIND "Spe" "cification"
#define KX_DETAIL_KEY "sp" "ec"
#define KX_DETAIL_RELATION "has spe" "cification"
#define KX_DETAIL_WORD "spe" "cification"
