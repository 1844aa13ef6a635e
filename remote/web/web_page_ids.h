// The web page's files among a program's resources (RCDATA), from web_page.rc.
#pragma once

#define IDR_WEB_PAGE_HTML   3001
#define IDR_WEB_PAGE_CSS    3002
#define IDR_WEB_PAGE_SCRIPT 3003
