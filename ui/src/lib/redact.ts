// Hides the user-info of connection URLs before a text reaches the log: in each
// token that follows "://", everything before the token's last "@" becomes "***".

export function redactUrlCredentials(text: string): string {
  return text.replace(/:\/\/(\S*)/g, (whole, token: string) => {
    const at = token.lastIndexOf('@');
    return at < 0 ? whole : `://***${token.slice(at)}`;
  });
}
