// The server's roles, and a CREATE ROLE / GRANT script of the chosen ones.

import { Check, FileCode, Search } from 'lucide-react';
import { useEffect, useMemo, useState } from 'react';
import type { RoleInfo } from '../../lib/adminRecords';
import { openSqlInConsole } from '../../lib/sqlGenerators';
import { readRoles } from '../../stores/admin/adminActions';
import type { AdminTarget } from '../../stores/dialogs/dialogStores';
import { DialogFrame } from '../dialogs/DialogFrame';
import { Button } from '../ui/Button';
import { ToggleSwitch } from '../ui/ToggleSwitch';
import { listRoles, rolesScript } from './rolesScript';
import './admin.css';

export default function RolesDialog({ target, onClose }: { target: AdminTarget; onClose: () => void }) {
  const [roles, setRoles] = useState<RoleInfo[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [search, setSearch] = useState('');
  const [showPredefined, setShowPredefined] = useState(false);
  const [selected, setSelected] = useState<ReadonlySet<string>>(new Set());
  const { sessionId, database } = target;

  useEffect(() => {
    let live = true;
    setRoles(null);
    setError(null);
    readRoles(sessionId, database).then(
      (answer) => live && setRoles(answer),
      (err) => live && setError(String(err)),
    );
    return () => {
      live = false;
    };
  }, [sessionId, database]);

  const { listed, chosen, allTicked } = useMemo(
    () => listRoles(roles ?? [], search, showPredefined, selected),
    [roles, search, showPredefined, selected],
  );
  const tickedCount = listed.filter((r) => selected.has(r.name)).length;

  const toggle = (name: string) =>
    setSelected((cur) => {
      const next = new Set(cur);
      if (next.has(name)) next.delete(name);
      else next.add(name);
      return next;
    });

  const generate = () => {
    openSqlInConsole(target.connection, database, rolesScript(chosen));
    onClose();
  };

  const note = error ? '' : tickedCount > 0 ? `${tickedCount} selected` : roles ? `${listed.length} roles` : '';
  return (
    <DialogFrame
      title={`Roles on ${target.connection.name}`}
      onClose={onClose}
      width="64rem"
      bodyClassName="admin-dialog-body"
      subheader={
        <div className="admin-band">
          <label className="admin-search">
            <Search size={14} aria-hidden />
            <input
              autoFocus
              placeholder="Search roles"
              aria-label="Search roles"
              value={search}
              onChange={(e) => setSearch(e.target.value)}
            />
          </label>
          <label className="switch-label">
            <ToggleSwitch small checked={showPredefined} onChange={setShowPredefined} />
            Predefined pg_* roles
          </label>
        </div>
      }
      footer={
        <>
          <span className="admin-footer-note">
            {note}
            {note ? ' · ' : ''}passwords are not readable from the catalog
          </span>
          <Button onClick={onClose}>Close</Button>
          <Button
            variant="primary"
            disabled={error !== null || chosen.length === 0}
            title="Open CREATE ROLE and GRANT statements for the selected roles (all listed, if none are selected) in a console"
            onClick={generate}
          >
            <FileCode size={14} />
            Generate CREATE ROLE / GRANT script
          </Button>
        </>
      }
    >
      {error ? (
        <div className="activity-error">{error}</div>
      ) : roles === null ? (
        <div className="activity-note">Loading…</div>
      ) : listed.length === 0 ? (
        <div className="activity-note">No role matches.</div>
      ) : (
        <table className="admin-table" aria-label="Roles">
          <thead>
            <tr>
              <th>
                <input
                  type="checkbox"
                  aria-label="Select all listed roles"
                  checked={allTicked}
                  onChange={(e) => setSelected(e.target.checked ? new Set(listed.map((r) => r.name)) : new Set())}
                />
              </th>
              <th>Role</th>
              <th className="is-center">Login</th>
              <th className="is-center">Superuser</th>
              <th className="is-center">Create DB</th>
              <th className="is-center">Create role</th>
              <th className="is-center">Replication</th>
              <th className="is-right">Conn. limit</th>
              <th>Valid until</th>
              <th className="is-fill">Member of</th>
            </tr>
          </thead>
          <tbody>
            {listed.map((role) => (
              <tr key={role.name} title={role.comment ?? undefined}>
                <td>
                  <input
                    type="checkbox"
                    aria-label={`Select ${role.name}`}
                    checked={selected.has(role.name)}
                    onChange={() => toggle(role.name)}
                  />
                </td>
                <td className="admin-mono">{role.name}</td>
                <Mark on={role.canLogin} />
                <Mark on={role.superuser} tone="warn" />
                <Mark on={role.createDb} />
                <Mark on={role.createRole} />
                <Mark on={role.replication} />
                <td className="is-right admin-num">{role.connectionLimit < 0 ? '∞' : role.connectionLimit}</td>
                <td>{role.validUntil ? role.validUntil.slice(0, 16) : <span className="tone-muted">never</span>}</td>
                <td className="is-fill">
                  <span className="admin-sql" title={role.memberOf.join(', ')}>
                    {role.memberOf.join(', ')}
                  </span>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </DialogFrame>
  );
}

function Mark({ on, tone }: { on: boolean; tone?: 'warn' }) {
  return (
    <td className={`is-center ${on && tone ? `tone-${tone}` : ''}`}>
      {on ? <Check size={13} aria-label="yes" /> : <span className="tone-muted">·</span>}
    </td>
  );
}
