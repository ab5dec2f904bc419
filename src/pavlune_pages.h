#pragma once

namespace pavlune {

class PageRegistry;
class PavluneServices;

// Fills `pages` with every page the drawer opens, each controller built over `services` (which
// outlives the registry). A navigation item whose page is not listed opens the titled empty page.
void registerPavlunePages(PageRegistry& pages, PavluneServices& services);

}  // namespace pavlune
