// The addresses of the product's web site and of its download site, in one place. They are
// string-literal macros because message texts join them into their translatable source texts
// (a translation is looked up by the whole literal).
#pragma once

/** The product web site's host name, as message texts show it. */
#define QUIL_PRODUCT_SITE_HOST "www.quillstone.org"
/** The product web site. */
#define QUIL_PRODUCT_SITE "https://" QUIL_PRODUCT_SITE_HOST
/** The download site; download paths ("/quillstone/...") are appended to it. */
#define QUIL_DOWNLOAD_SITE "https://download.quillstone.org"
