#pragma once
// The gallery layer's component types for scene files.

void registerGalleryComponents();
