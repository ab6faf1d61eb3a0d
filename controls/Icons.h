#pragma once
// Placeholder until the icon pictures land.
