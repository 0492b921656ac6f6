#include "pkg/oauth/oauth.h"

namespace qox::oauth {

// Self-contained: no outside font, picture or script, so showing it makes no
// request to anyone.
const char* const loginSuccessPage = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Login Successful</title>
<style>
  html, body { height: 100%; margin: 0; }
  body {
    display: flex; align-items: center; justify-content: center;
    background: #f2f3f5; color: #1f2328;
    font-family: system-ui, -apple-system, "Segoe UI", Roboto, "Helvetica Neue", Arial, sans-serif;
  }
  .card {
    background: #ffffff; border-radius: 16px; padding: 48px 56px; max-width: 420px;
    box-shadow: 0 8px 28px rgba(15, 23, 42, 0.12); text-align: center;
  }
  .mark { width: 64px; height: 64px; margin: 0 auto 24px; }
  h1 { font-size: 24px; font-weight: 700; margin: 0 0 12px; }
  p { font-size: 16px; line-height: 1.5; margin: 0; color: #57606a; }
</style>
</head>
<body>
<main class="card">
  <svg class="mark" viewBox="0 0 64 64" aria-hidden="true">
    <circle cx="32" cy="32" r="30" fill="#1a7f37"/>
    <path d="M19 33l9 9 17-19" fill="none" stroke="#ffffff" stroke-width="5" stroke-linecap="round" stroke-linejoin="round"/>
  </svg>
  <h1>Login Successful</h1>
  <p>You may now close this tab and continue using the CLI</p>
</main>
</body>
</html>
)html";

}  // namespace qox::oauth
