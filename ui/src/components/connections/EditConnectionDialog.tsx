// Loads a saved profile and shows the connection form filled in with it.

import { useEffect, useState } from 'react';
import { toast } from 'sonner';
import type { ConnectionProfile } from '../../lib/types';
import { loadProfile } from '../../stores/connections/profilesStore';
import { ConnectionForm } from './ConnectionForm';

export function EditConnectionDialog({ id, onClose }: { id: string; onClose: () => void }) {
  const [profile, setProfile] = useState<ConnectionProfile | null>(null);
  useEffect(() => {
    let live = true;
    loadProfile(id).then(
      (p) => {
        if (live) setProfile(p);
      },
      (err) => {
        if (!live) return;
        toast.error("Couldn't open the connection", { description: String(err) });
        onClose();
      },
    );
    return () => {
      live = false;
    };
    // The dialog is remounted for each profile id.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [id]);
  if (!profile) return null;
  return <ConnectionForm editing={profile} onSaved={onClose} onCancel={onClose} />;
}

export default EditConnectionDialog;
