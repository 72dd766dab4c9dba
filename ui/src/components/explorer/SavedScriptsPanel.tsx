/** The saved-scripts side panel; its list arrives with the saved-scripts work. */
export function SavedScriptsPanel() {
  return (
    <section className="panel-section" aria-label="Saved scripts">
      <h2 className="panel-title">Saved scripts</h2>
    </section>
  );
}
